#!/usr/bin/python3
"""End-to-end test of the agent's updater through the page bridge, in the private world of the
end-to-end tests (tests/e2e/hermetic.py): the release host resolves to the loopback HTTPS
server, which serves the update manifest and a package signed by scripts/sign-release.sh with
the test's key; the agent and its install helper under test were built trusting that key. The
privilege prompt is a recording stand-in mounted at /usr/bin/pkexec inside the mount namespace,
which runs the install helper (mounted where the package puts it) as the real prompt would;
/usr/bin/apt-get is a recording stand-in too, so nothing is ever installed and the real prompt
never runs.

Usage: run_updater_e2e.py --agent PATH --helper PATH --keys DIR --version X.Y.Z --out DIR
Exit 0 on success, 1 on failure, 77 when the machine does not permit the namespaces."""

import argparse
import hashlib
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import hermetic  # noqa: E402
import run_e2e  # noqa: E402
from hermetic import RELEASE_HOST, Failure, log, run, wait_until  # noqa: E402
from run_e2e import check, equal, invoke, rejected, resolved  # noqa: E402

RELEASES = "https://%s/telemetry-agent" % RELEASE_HOST
MANIFEST_PATH = "/telemetry-agent/latest.json"
PROMPT = "/usr/bin/pkexec"
HELPER = "/usr/libexec/qvl-telemetry-agent/install-update"
APT = "/usr/bin/apt-get"
HELPER_PARENT = "/var/tmp"  # where the helper makes its private folder
PROGRESS = "updater-download-progress"
PACKAGE_NAME = "qvl-telemetry-agent"
IDENTIFIER = None  # --identifier
PAYLOAD_BYTES = 3 * 1024 * 1024 // 2  # enough for many progress steps


class ReleaseHandler(hermetic.Handler):
    """The release host's answers: whatever the test put in server.release (path -> bytes)."""

    def do_GET(self):
        entry = self._entry()
        if entry["host"] != RELEASE_HOST:
            return super().do_GET()
        self.state.record(entry)
        body = self.server.release.get(entry["path"])
        if body is None:
            return self._send(404, "not found", "text/plain")
        ctype = "application/json" if entry["path"].endswith(".json") else \
            "application/vnd.debian.binary-package"
        self._send(200, body, ctype)


# ---------------------------------------------------------------------------------------------
# Releases


def next_minor(version):
    major, minor = version.split(".")[:2]
    return "%s.%d.0" % (major, int(minor) + 1)


def make_deb(folder, version, payload):
    """A small, real Debian package; its contents are never installed here."""
    root = os.path.join(folder, "deb-root-" + version)
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr", "share", PACKAGE_NAME))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: %s\nVersion: %s\nArchitecture: amd64\nMaintainer: Test <t@example.org>\n"
                "Description: update test package\n" % (PACKAGE_NAME, version))
    with open(os.path.join(root, "usr", "share", PACKAGE_NAME, "payload"), "wb") as f:
        f.write(payload)
    deb = os.path.join(folder, "%s_%s_amd64.deb" % (PACKAGE_NAME, version))
    run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", root, deb])
    return deb


def sign_release(folder, key, pubkey, deb, version=None):
    """latest.json for deb, as the publishing script writes it."""
    out = os.path.join(folder, "release-%s" % os.path.basename(deb))
    cmd = ["bash", os.path.join(SOURCE, "scripts", "sign-release.sh"), "--key", key,
           "--package", deb, "--url", RELEASES + "/" + os.path.basename(deb),
           "--notes", "Faster uploads.", "--pubkey", pubkey, "--out", out]
    if version:
        cmd += ["--version", version]
    run(cmd)
    with open(os.path.join(out, "latest.json")) as f:
        return json.load(f)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# ---------------------------------------------------------------------------------------------
# The stand-ins for the privilege prompt and the package installer

PROMPT_STAND_IN = r"""#!/usr/bin/python3
# Records how the agent ran the privilege prompt; then, unless EXIT_FILE holds an exit code (the
# user dismissed the prompt), runs the program as the real prompt does: same standard input, a
# cleared environment.
import json, os, sys
with open(%(log)r, "a") as f:
    f.write(json.dumps({"argv": sys.argv, "uid": os.getuid()}) + "\n")
try:
    with open(%(exit)r) as f:
        sys.exit(int(f.read()))
except OSError:
    pass
os.execve(sys.argv[1], sys.argv[1:], {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
"""

APT_STAND_IN = r"""#!/usr/bin/python3
# Records what the installer was given: its arguments, and the bytes, mode and folder of the
# package file at that moment; installs nothing. Its exit code is the one in EXIT_FILE.
import hashlib, json, os, sys
record = {"argv": sys.argv, "uid": os.getuid()}
try:
    st = os.stat(sys.argv[-1])
    folder = os.stat(os.path.dirname(sys.argv[-1]))
    with open(sys.argv[-1], "rb") as f:
        record["sha256"] = hashlib.sha256(f.read()).hexdigest()
    record["mode"] = st.st_mode & 0o7777
    record["folder_mode"] = folder.st_mode & 0o7777
    record["folder_uid"] = folder.st_uid
except OSError as e:
    record["error"] = str(e)
with open(%(log)r, "a") as f:
    f.write(json.dumps(record) + "\n")
try:
    with open(%(exit)r) as f:
        code = int(f.read())
except OSError:
    code = 0
sys.exit(code)
"""


def cover(folder, target, source):
    """Puts source at target in this mount namespace only. Where target does not exist, an
    overlay of its nearest existing folder, with its upper layer in a private tmpfs, gives the
    bind mount a file to cover without touching the disk."""
    if not os.path.exists(target):
        base = os.path.dirname(target)
        while not os.path.isdir(base):
            base = os.path.dirname(base)
        layer = os.path.join(folder, "layer" + base.replace("/", "-"))
        os.makedirs(layer)
        run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=1m", "tmpfs", layer])
        upper, work = os.path.join(layer, "upper"), os.path.join(layer, "work")
        os.makedirs(work)
        placeholder = os.path.join(upper, os.path.relpath(target, base))
        os.makedirs(os.path.dirname(placeholder), mode=0o755)
        open(placeholder, "w").close()
        run(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=%s,upperdir=%s,workdir=%s" % (base, upper, work), base])
    hermetic.bind_over(source, target)


class Recorder:
    """A recording stand-in for one program."""

    def __init__(self, folder, name, script, target):
        self.log = os.path.join(folder, name + ".log")
        self.exit_file = os.path.join(folder, name + ".exit")
        path = os.path.join(folder, name + "-stand-in")
        with open(path, "w") as f:
            f.write(script % {"log": self.log, "exit": self.exit_file})
        os.chmod(path, 0o755)
        cover(folder, target, path)

    def answer_with(self, code):
        if code is None:
            if os.path.exists(self.exit_file):
                os.unlink(self.exit_file)
            return
        with open(self.exit_file, "w") as f:
            f.write(str(code))

    def runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]


# ---------------------------------------------------------------------------------------------


def update_folders(tmpdir):
    return sorted(n for n in os.listdir(tmpdir) if n.startswith(IDENTIFIER + "-update-"))


def helper_folders():
    return sorted(n for n in os.listdir(HELPER_PARENT) if n.startswith("agent-install-"))


def updater(world, args, desktop):
    current = args.version
    version = next_minor(current)
    work = os.path.join(world.tmp, "releases")
    os.makedirs(work)
    key, pubkey = (os.path.join(args.keys, n) for n in ("release.key", "release.pub"))
    deb = make_deb(work, version, os.urandom(PAYLOAD_BYTES))
    package = read(deb)
    file_name = os.path.basename(deb)
    package_path = "/telemetry-agent/" + file_name
    manifest = sign_release(work, key, pubkey, deb)

    # Another publisher's key, and an older release of ours signed for real.
    other = os.path.join(work, "other")
    os.makedirs(other)
    run(["minisign", "-G", "-W", "-p", other + "/o.pub", "-s", other + "/o.key"])
    foreign = sign_release(other, other + "/o.key", other + "/o.pub", deb)
    old_deb = make_deb(work, current, os.urandom(4096))
    old = sign_release(work, key, pubkey, old_deb)

    world.server.release = {}
    world.server.RequestHandlerClass = ReleaseHandler

    def serve(manifest_value, body=package, path=package_path):
        world.server.release = {MANIFEST_PATH: json.dumps(manifest_value).encode(), path: body}

    def package_gets():
        return len(world.state.requests_where(
            lambda r: r["host"] == RELEASE_HOST and r["path"] == package_path))

    prompt = Recorder(world.tmp, "pkexec", PROMPT_STAND_IN, PROMPT)
    apt = Recorder(world.tmp, "apt-get", APT_STAND_IN, APT)
    # The helper as the package installs it: owned by root, in a folder only root may change.
    helper_copy = os.path.join(world.tmp, "install-update")
    run(["install", "-m", "0755", args.helper, helper_copy])
    cover(world.tmp, HELPER, helper_copy)
    helper_folders_before = helper_folders()
    tmpdir = os.path.join(world.tmp, "agent-tmp")
    os.makedirs(tmpdir, mode=0o700)
    # A desktop with a notification-area host, as most have; the no-host start is tested in
    # tests/e2e.
    run_e2e.Tray(world)
    agent = run_e2e.start_agent(world, desktop, args, env_overrides={"TMPDIR": tmpdir})

    def updater_call(command):
        return invoke(world, "plugin:updater|" + command, timeout=120)

    # The running version itself is offered: no update, nothing fetched or handed over.
    serve(dict(manifest, version=current))
    equal(resolved(updater_call("check"), "check, same version"), None,
          "check: the running version on the release host is no update")
    equal(resolved(updater_call("download"), "download, same version"), None,
          "download: no update, nothing to download")
    equal(package_gets(), 0, "no package was fetched while there is no update")
    check(world.state.requests_where(lambda r: r["host"] == RELEASE_HOST and
                                     r["path"] == MANIFEST_PATH),
          "the agent asked the release host for its manifest")

    serve(manifest)
    equal(resolved(updater_call("check"), "check"),
          {"version": version, "current_version": current, "notes": "Faster uploads.",
           "pub_date": manifest["pub_date"], "file_name": file_name, "size": len(package)},
          "check finds the newer release with its notes, date, file and size")

    resolved(world.ask("main", "listen", event=PROGRESS), "listen " + PROGRESS)
    equal(resolved(updater_call("download"), "download"),
          {"version": version, "file_name": file_name, "size": len(package)},
          "download answers the verified release")
    equal(package_gets(), 1, "the package was fetched once from the release host")
    # Events reach the page after the answer, in the order they were sent.
    def through_last_byte():
        got = run_e2e.events_named(world, "main", PROGRESS)
        return got if got and got[-1]["payload"]["downloaded"] == len(package) else None

    events = wait_until("the progress event of the last byte", through_last_byte, 30, 0.2)
    done = [e["payload"]["downloaded"] for e in events]
    equal({e["payload"]["total"] for e in events}, {len(package)},
          "every progress event names the package's size as its total")
    equal((done[0], done[-1]), (0, len(package)), "progress goes from 0 to the last byte")
    check(len(done) > 10 and done == sorted(done) and len(set(done)) == len(done),
          "progress rises in steps while the package streams (%d events)" % len(done), done)
    equal(prompt.runs(), [], "download alone hands nothing to the installer")
    folders = update_folders(tmpdir)
    equal(len(folders), 1, "the verified package waits in one private folder")
    kept = os.path.join(tmpdir, folders[0], file_name) if folders else None
    if kept:
        equal(read(kept), package, "the kept file holds the served package")

    def expect_run(prompts, installs, what):
        runs = prompt.runs()
        if check(len(runs) == prompts, what + ": the prompt ran %d time(s)" % prompts, runs):
            equal(runs[-1]["argv"], [PROMPT, HELPER, version, file_name,
                                     manifest["platforms"]["linux-x86_64"]["signature"]],
                  what + ": the prompt gets the helper and what to check, never a path")
        runs = apt.runs()
        if not check(len(runs) == installs, what + ": apt-get ran %d time(s)" % installs, runs):
            return
        if not installs:
            return
        last = runs[-1]
        path = last["argv"][-1]
        equal(last["argv"][:-1], [APT, "install", "-y", "-o", "APT::Get::allow-downgrades=false",
                                  "-o", "APT::Get::force-yes=false"],
              what + ": apt-get installs one file and no downgrade")
        check(os.path.dirname(os.path.dirname(path)) == HELPER_PARENT
              and os.path.basename(os.path.dirname(path)).startswith("agent-install-")
              and os.path.basename(path) == file_name,
              what + ": apt-get gets the helper's own copy, not the agent's file", path)
        equal((last.get("sha256"), last.get("mode"), last.get("folder_mode"),
               last.get("folder_uid"), last.get("uid")),
              (sha256(package), 0o600, 0o700, 0, 0),
              what + ": the installed file is the signed package, in a folder only root enters")

    # The user dismisses the prompt: the call fails, and the package is kept for a retry.
    prompt.answer_with(126)
    equal(rejected(updater_call("install"), "install, prompt dismissed"),
          "the package installer failed with exit code 126",
          "a dismissed prompt fails the install with the prompt's exit code")
    expect_run(1, 0, "dismissed")
    check(kept and os.path.exists(kept), "after a dismissed prompt the package is kept")

    # A process of the user's renames another package over the verified one before the install:
    # the helper still gets, checks and installs the verified bytes.
    swapped = os.path.join(os.path.dirname(kept), "swap.deb")
    with open(swapped, "wb") as f:
        f.write(read(old_deb))
    os.rename(swapped, kept)
    prompt.answer_with(None)
    equal(resolved(updater_call("install"), "install"),
          {"version": version, "restart": "plugin:process|restart"},
          "install answers the version and offers the restart")
    expect_run(2, 1, "install after a swap")
    equal(update_folders(tmpdir), [], "after the install the private folder is gone")
    equal(helper_folders(), helper_folders_before, "the helper's folder is gone too")
    equal(rejected(updater_call("install"), "install again"),
          "no verified update has been downloaded", "a second install has nothing to install")
    equal(len(prompt.runs()), 2, "a second install hands nothing over")

    # Faults of a release: each download_and_install is refused before the prompt, and leaves
    # no file behind.
    flipped = bytearray(package)
    flipped[len(flipped) // 2] ^= 0x10
    old_entry = old["platforms"]["linux-x86_64"]
    replay = dict(old, version=version)
    tampered = [
        ("a package with one bit flipped", dict(manifest), bytes(flipped), package_path,
         "update signature does not match the downloaded file", True),
        ("another publisher's signature", foreign, package, package_path,
         "update signature was made with another key", False),
        ("an older signed release offered as the newer version", replay, read(old_deb),
         "/telemetry-agent/" + old_entry["file_name"],
         "the update's signature is for version %s, not the offered version %s"
         % (current, version), True),
    ]
    for what, served, body, path, error, fetched in tampered:
        serve(served, body, path)
        before = len(world.state.requests_where(
            lambda r, p=path: r["host"] == RELEASE_HOST and r["path"] == p))
        answer = rejected(updater_call("download_and_install"), what)
        check(isinstance(answer, str) and answer.startswith(error),
              "%s: refused (%s)" % (what, error), answer)
        after = len(world.state.requests_where(
            lambda r, p=path: r["host"] == RELEASE_HOST and r["path"] == p))
        equal(after - before, 1 if fetched else 0,
              "%s: the package is %s" % (what, "fetched" if fetched else "not even fetched"))
        equal(len(prompt.runs()), 2, "%s: nothing handed to the privileged side" % what)
        equal(update_folders(tmpdir), [], "%s: no file left behind" % what)
        equal(rejected(updater_call("install"), what + ", install"),
              "no verified update has been downloaded", "%s: install has nothing to install" % what)
    equal(len(prompt.runs()), 2, "the refused releases never reached the prompt")
    equal(len(apt.runs()), 1, "apt-get ran once in all")

    # The release is installed by now while this agent runs on until a restart: offered again,
    # it reaches the installing side, which asks dpkg for the installed version and refuses it
    # before reading the package.
    query = os.path.join(world.tmp, "dpkg-query-stand-in")
    with open(query, "w") as f:
        f.write("#!/bin/sh\n# The installed package is the release installed above.\n"
                "printf '%%s' '%s'\n" % version)
    os.chmod(query, 0o755)
    cover(world.tmp, "/usr/bin/dpkg-query", query)
    serve(manifest)
    equal(rejected(updater_call("download_and_install"), "the installed release again"),
          "the install helper refused the update: it is not newer than the installed version",
          "a release no newer than the installed package is refused by the installing side")
    equal(len(prompt.runs()), 3, "the installed release again: the prompt ran")
    equal(len(apt.runs()), 1, "the installed release again: apt-get did not run")
    equal(update_folders(tmpdir), [], "the installed release again: no file left behind")
    equal(helper_folders(), helper_folders_before, "the installed release again: no copy made")
    agent.require_alive()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    global IDENTIFIER
    IDENTIFIER = args.identifier
    args.agent, args.keys = os.path.abspath(args.agent), os.path.abspath(args.keys)
    args.helper = os.path.abspath(args.helper)
    hermetic.enter_namespaces()  # skips first where the namespaces are not permitted
    for program in (args.agent, args.helper):
        if not os.access(program, os.X_OK):
            hermetic.skip("no program at %s" % program)
    return run_e2e.run_group("updater", updater, args)


if __name__ == "__main__":
    sys.exit(main())
