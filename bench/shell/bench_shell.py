#!/usr/bin/python3
"""The shell benchmark: the agent beside the least WebKitGTK programs, in one run, on the same
page, in the same private world as the end-to-end tests.

Usage: bench_shell.py BUILD_DIR   (for example build/release)
Figures: spawn -> the main page's load beacon at the server; summed PSS of the process and its
WebKit helpers 10 s after the load; mean per call of 2,000 sequential calls from the page; a
3 MB listing answer, beside a reference that answers a ready string and one that lists the
folder itself; mean per call of sequential window queries; a 1 MB file read whole; the stripped
binary's size. Prints each with its reference and ratio."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import hermetic  # noqa: E402
from hermetic import APP_HOST, log, wait_until  # noqa: E402

URL = "https://%s/?desktop=1" % APP_HOST
STARTS = 5
CALLS = 2000
BIG_RUNS = 10
IPC_ROUNDS = 9
PSS_ROUNDS = 3
BIG_TARGET = 3 * 1000 * 1000
QUERY_CALLS = 1000
FILE_RUNS = 20
FILE_BYTES = 1024 * 1024
SIZE_GOAL = 1.4 * 1000 * 1000


def descendants(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            kids.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [pid], [pid]
    while todo:
        for child in kids.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def pss_kb(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def beacons(world):
    with world.state.lock:
        return len(world.state.beacons)


def spawn_to_beacon(world, argv, name):
    seen = beacons(world)
    started = time.monotonic()
    proc = world.spawn(argv, name)
    wait_until(name + "'s load beacon", lambda: beacons(world) > seen, 120, 0.005)
    with world.state.lock:
        at = world.state.beacons[seen][0]
    return proc, at - started


def finish(proc):
    hermetic.stop(proc)


def ratio_line(what, agent, reference, unit, goal):
    r = agent / reference if reference else float("inf")
    verdict = "meets" if r <= goal else "misses"
    print("%-34s agent %10.3f %-3s reference %10.3f %-3s ratio %.3f (goal <= %.2f: %s)"
          % (what, agent, unit, reference, unit, r, goal, verdict), flush=True)
    return {"figure": what, "agent": agent, "reference": reference, "unit": unit, "ratio": r,
            "goal": goal}


def rounds_line(what, agent_rounds, reference_rounds, unit, goal):
    """A figure measured round by round, each agent round next to a reference round: the ratio
    is the median of the rounds' own ratios, which a spell of one round does not move."""
    ratios = sorted(a / r if r else float("inf") for a, r in zip(agent_rounds, reference_rounds))
    r = statistics.median(ratios)
    verdict = "meets" if r <= goal else "misses"
    print("%-34s agent %10.3f %-3s reference %10.3f %-3s ratio %.3f (goal <= %.2f: %s; median of "
          "%d round ratios, %.3f to %.3f)"
          % (what, statistics.median(agent_rounds), unit, statistics.median(reference_rounds),
             unit, r, goal, verdict, len(ratios), ratios[0], ratios[-1]), flush=True)
    return {"figure": what, "agent": statistics.median(agent_rounds),
            "reference": statistics.median(reference_rounds), "unit": unit, "ratio": r,
            "round_ratios": ratios, "goal": goal}


def make_big_folder(root, target):
    """A folder whose listing answer is about target bytes of JSON."""
    folder = os.path.join(root, "big")
    os.makedirs(folder)
    stem = "x" * 180
    sample = "%s%06d.ibt" % (stem, 0)
    per_entry = len(json.dumps({"path": os.path.join(folder, sample), "name": sample, "size": 0,
                                "modified_epoch": int(time.time())}, separators=(",", ":"))) + 1
    for i in range(target // per_entry + 1):
        open(os.path.join(folder, "%s%06d.ibt" % (stem, i)), "w").close()
    return folder


def listing_json(folder):
    """What the agent answers for the folder, in its shape, for the reference to serve."""
    entries = []
    for entry in os.scandir(folder):
        st = entry.stat(follow_symlinks=False)
        entries.append({"path": entry.path, "name": entry.name, "size": st.st_size,
                        "modified_epoch": int(st.st_mtime)})
    return json.dumps(entries, separators=(",", ":"))


def reports(world):
    with world.state.lock:
        return list(world.state.reports)


def ipc_run(world, argv, name):
    seen = len(reports(world))
    proc = world.spawn(argv, name)
    wait_until(name + "'s report", lambda: len(reports(world)) > seen, 600, 0.1)
    finish(proc)
    report = reports(world)[seen]
    if "error" in report:
        raise hermetic.Failure("%s's page failed: %s" % (name, report["error"]))
    return report


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    agent = os.path.join(build, "src", "qvl-telemetry-agent")
    ref_min = os.path.join(build, "bench", "shell", "ref_min")
    ref_ipc = os.path.join(build, "bench", "shell", "ref_ipc")
    ref_list = os.path.join(build, "bench", "shell", "ref_list")
    for path in (agent, ref_min, ref_ipc, ref_list):
        if not os.access(path, os.X_OK):
            print("bench_shell: skipped, %s is not built" % path)
            return 0
    try:
        hermetic.enter_namespaces()
    except SystemExit as stop:
        if stop.code != hermetic.SKIP_CODE:
            raise
        return 0  # the reason is printed; the other benchmarks still run
    figures = []
    with hermetic.World(os.path.join(build, "bench", "shell", "run"), "bench.html") as world:
        watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(
            HERE, "..", "..", "tests", "e2e", "tray_watcher.py")], stdout=subprocess.DEVNULL,
            env=dict(os.environ))
        world.procs.append(watcher)

        # Start-up: alternate the two programs, a warm-up of each first.
        times = {"agent": [], "ref": []}
        for round_ in range(STARTS + 1):
            for who, argv in (("agent", [agent]), ("ref", [ref_min, URL, "600"])):
                proc, spent = spawn_to_beacon(world, argv, who)
                finish(proc)
                if round_:
                    times[who].append(spent)
        log("spawn to beacon (s): agent %s, reference %s; fastest: agent %.3f, reference %.3f"
            % ([round(t, 3) for t in times["agent"]], [round(t, 3) for t in times["ref"]],
               min(times["agent"]), min(times["ref"])))
        figures.append(ratio_line("spawn -> load beacon (median)",
                                  statistics.median(times["agent"]) * 1000,
                                  statistics.median(times["ref"]) * 1000, "ms", 1.05))

        # Memory at rest, 10 s after the load. PSS splits each shared page among the processes
        # that map it, so it moves with whatever other WebKit processes the machine runs: the
        # two programs run side by side and are read at the same moment, three times.
        pss = {"agent": [], "ref": []}
        for _ in range(PSS_ROUNDS):
            seen = beacons(world)
            procs = {"agent": world.spawn([agent], "agent-pss"),
                     "ref": world.spawn([ref_min, URL, "600"], "ref-pss")}
            wait_until("both load beacons", lambda: beacons(world) >= seen + 2, 120, 0.05)
            time.sleep(10)
            for who, proc in procs.items():
                pss[who].append(pss_kb(proc.pid))
            for proc in procs.values():
                finish(proc)
        log("summed PSS (kB): agent %s, reference %s" % (pss["agent"], pss["ref"]))
        figures.append(ratio_line("summed PSS 10 s after load", statistics.median(pss["agent"])
                                  / 1024, statistics.median(pss["ref"]) / 1024, "MiB", 1.10))

        # The page bridge.
        big = make_big_folder(world.tmp, BIG_TARGET)
        one_mb = os.path.join(world.home, "bench-1mb.bin")
        with open(one_mb, "wb") as f:
            f.write(os.urandom(FILE_BYTES))
        # Alternating runs, so a busy spell of the machine does not land on one side only.
        listing = os.path.join(world.tmp, "listing.json")
        with open(listing, "w") as f:
            f.write(listing_json(big))
        full = {"calls": CALLS, "bigRuns": BIG_RUNS, "bigPath": big, "queryCalls": QUERY_CALLS,
                "fileRuns": FILE_RUNS, "filePath": one_mb}
        # The listing reference answers only the big call; a few small ones warm its scheme.
        listing_only = {"calls": 1, "bigRuns": BIG_RUNS, "bigPath": big, "queryCalls": 0,
                        "fileRuns": 0, "filePath": one_mb}
        mine, theirs, lister = [], [], []
        for _ in range(IPC_ROUNDS):
            world.state.config = full
            mine.append(ipc_run(world, [agent], "agent-ipc"))
            theirs.append(ipc_run(world, [ref_ipc, URL, str(mine[0]["bigLength"]), listing,
                                          str(FILE_BYTES)], "ref-ipc"))
            world.state.config = listing_only
            lister.append(ipc_run(world, [ref_list, URL, big], "ref-list"))
        for report in mine + theirs:
            if report["fileLength"] != FILE_BYTES:
                raise hermetic.Failure("a 1 MB read answered %r bytes" % report["fileLength"])
        for report in lister:
            if report["bigLength"] != mine[0]["bigLength"]:
                raise hermetic.Failure("the listing reference answered %r bytes, the agent %r"
                                       % (report["bigLength"], mine[0]["bigLength"]))

        # For orientation: the same calls with both programs held to the same two CPUs. Where
        # the system places the four threads of a call's round trip moves a run's mean by up to
        # a half; held together, what is left is the two programs' own work.
        pinned = None
        if shutil.which("taskset") and len(os.sched_getaffinity(0)) >= 2:
            world.state.config = {"calls": CALLS, "bigRuns": BIG_RUNS, "bigPath": big,
                                  "queryCalls": 0, "fileRuns": 0, "filePath": one_mb}
            cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])
            pinned = {"agent": [], "ref": []}
            for _ in range(IPC_ROUNDS):
                pin = ["taskset", "-c", cpus]
                pinned["agent"].append(ipc_run(world, pin + [agent], "agent-pinned"))
                ref_argv = [ref_ipc, URL, str(mine[0]["bigLength"])]
                pinned["ref"].append(ipc_run(world, pin + ref_argv, "ref-pinned"))
            log("pinned mean per call (ms): agent %s, reference %s" % (
                [round(r["smallMean"], 4) for r in pinned["agent"]],
                [round(r["smallMean"], 4) for r in pinned["ref"]]))

        log("mean per call (ms): agent %s, reference %s" % (
            [round(r["smallMean"], 4) for r in mine], [round(r["smallMean"], 4) for r in theirs]))
        figures.append(rounds_line("mean per call, %d sequential" % CALLS,
                                   [r["smallMean"] for r in mine],
                                   [r["smallMean"] for r in theirs], "ms", 1.25))
        if pinned:
            figures.append(rounds_line("  same, both on CPUs " + cpus,
                                       [r["smallMean"] for r in pinned["agent"]],
                                       [r["smallMean"] for r in pinned["ref"]], "ms", 1.25))
        figures.append(ratio_line("%.1f MB answer (median of %d)" % (
            mine[0]["bigLength"] / 1e6, BIG_RUNS * IPC_ROUNDS),
            statistics.median(t for r in mine for t in r["bigTimes"]),
            statistics.median(t for r in theirs for t in r["bigTimes"]), "ms", 1.25))
        # For orientation: the same answer where the reference serves the listing's own bytes,
        # so the page parses the same objects; what is left is the handler and the bridge.
        figures.append(ratio_line("  same, reference with listing bytes",
                                  statistics.median(t for r in mine for t in r["bigTimes"]),
                                  statistics.median(t for r in theirs for t in r["listTimes"]),
                                  "ms", 1.25))
        # The same work on both sides: the reference lists the folder itself at every call.
        log("listing answer, round medians (ms): agent %s, listing reference %s" % (
            [round(statistics.median(r["bigTimes"]), 2) for r in mine],
            [round(statistics.median(r["bigTimes"]), 2) for r in lister]))
        figures.append(rounds_line("  same, reference lists the folder",
                                   [statistics.median(r["bigTimes"]) for r in mine],
                                   [statistics.median(r["bigTimes"]) for r in lister], "ms", 1.10))
        if pinned:
            figures.append(ratio_line("  3 MB answer, both on CPUs " + cpus,
                                      statistics.median(t for r in pinned["agent"]
                                                        for t in r["bigTimes"]),
                                      statistics.median(t for r in pinned["ref"]
                                                        for t in r["bigTimes"]), "ms", 1.25))
        log("window query mean per call (ms): agent %s, reference %s" % (
            [round(r["queryMean"], 4) for r in mine], [round(r["queryMean"], 4) for r in theirs]))
        figures.append(ratio_line("window query, mean per call",
                                  statistics.median(r["queryMean"] for r in mine),
                                  statistics.median(r["queryMean"] for r in theirs), "ms", 1.25))
        figures.append(ratio_line("1 MB read_file (median of %d)" % (FILE_RUNS * IPC_ROUNDS),
                                  statistics.median(t for r in mine for t in r["fileTimes"]),
                                  statistics.median(t for r in theirs for t in r["fileTimes"]),
                                  "ms", 1.25))
        world.state.config = {}

    stripped = os.path.join(build, "bench", "shell", "agent.stripped")
    shutil.copyfile(agent, stripped)
    subprocess.run(["strip", "--strip-all", stripped], check=True)
    size = os.path.getsize(stripped)
    verdict = "meets" if size <= SIZE_GOAL else "misses"
    print("%-34s %d bytes (%.2f MB, %.2f MiB; goal <= 1.4 MB: %s)"
          % ("stripped agent binary", size, size / 1e6, size / 2**20, verdict), flush=True)
    figures.append({"figure": "stripped binary", "bytes": size, "goal_bytes": SIZE_GOAL})
    print(json.dumps(figures), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
