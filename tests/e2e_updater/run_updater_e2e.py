#!/usr/bin/python3
"""End-to-end test of the agent's updater through the page bridge, in the private world of the
end-to-end tests (tests/e2e/hermetic.py): the release host resolves to the loopback HTTPS
server, which serves the update manifest and a package signed by scripts/sign-release.sh with
the test's key; the agent under test was built trusting that key. The privilege prompt is a
recording stand-in mounted at /usr/bin/pkexec inside the mount namespace, so nothing is ever
installed and the real prompt never runs.

Usage: run_updater_e2e.py --agent PATH --keys DIR --version X.Y.Z --out DIR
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
INSTALLER = ["/usr/bin/apt-get", "install", "-y"]
PROGRESS = "updater-download-progress"
PACKAGE_NAME = "qvl-telemetry-agent"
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
# The stand-in for the privilege prompt

STAND_IN = r'''#!/usr/bin/python3
# Records how the agent ran the privilege prompt, and what the package file held at that
# moment; installs nothing. Its exit code is the one in EXIT_FILE (0 when there is none).
import hashlib, json, os, sys
record = {"argv": sys.argv, "uid": os.getuid()}
try:
    st = os.stat(sys.argv[-1])
    with open(sys.argv[-1], "rb") as f:
        record["sha256"] = hashlib.sha256(f.read()).hexdigest()
    record["mode"] = st.st_mode & 0o7777
    record["folder_mode"] = os.stat(os.path.dirname(sys.argv[-1])).st_mode & 0o7777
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
'''


class Prompt:
    """The recording stand-in, mounted over /usr/bin/pkexec in this mount namespace only."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "prompt.log")
        self.exit_file = os.path.join(folder, "prompt.exit")
        script = os.path.join(folder, "pkexec-stand-in")
        with open(script, "w") as f:
            f.write(STAND_IN % {"log": self.log, "exit": self.exit_file})
        os.chmod(script, 0o755)
        if not os.path.exists(PROMPT):
            # No prompt on this machine: an overlay of /usr/bin, with its upper layer in a
            # private tmpfs, gives the bind mount a file to cover without touching the disk.
            layer = os.path.join(folder, "usr-bin-layer")
            os.makedirs(layer)
            run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=1m", "tmpfs", layer])
            upper, work = os.path.join(layer, "upper"), os.path.join(layer, "work")
            os.makedirs(upper)
            os.makedirs(work)
            open(os.path.join(upper, os.path.basename(PROMPT)), "w").close()
            run(["mount", "-t", "overlay", "overlay", "-o",
                 "lowerdir=/usr/bin,upperdir=%s,workdir=%s" % (upper, work), "/usr/bin"])
        hermetic.bind_over(script, PROMPT)

    def answer_with(self, code):
        with open(self.exit_file, "w") as f:
            f.write(str(code))

    def runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]


# ---------------------------------------------------------------------------------------------


def update_folders(tmpdir):
    return sorted(n for n in os.listdir(tmpdir) if n.startswith("agent-update-"))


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

    prompt = Prompt(world.tmp)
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

    def expect_run(number, what):
        runs = prompt.runs()
        if not check(len(runs) == number, what + ": the prompt ran %d time(s)" % number, runs):
            return
        last = runs[-1]
        equal(last["argv"], [PROMPT] + INSTALLER + [kept],
              what + ": the prompt gets the installer and the package path as one argument")
        equal((last.get("sha256"), last.get("mode"), last.get("folder_mode")),
              (sha256(package), 0o600, 0o700),
              what + ": the handed-over file is the signed package, private to the user")

    # The user dismisses the prompt: the call fails, and the package is kept for a retry.
    prompt.answer_with(126)
    equal(rejected(updater_call("install"), "install, prompt dismissed"),
          "the package installer failed with exit code 126",
          "a dismissed prompt fails the install with the prompt's exit code")
    expect_run(1, "dismissed")
    check(kept and os.path.exists(kept), "after a dismissed prompt the package is kept")

    prompt.answer_with(0)
    equal(resolved(updater_call("install"), "install"),
          {"version": version, "restart": "plugin:process|restart"},
          "install answers the version and offers the restart")
    expect_run(2, "install")
    equal(update_folders(tmpdir), [], "after the install the private folder is gone")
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
        equal(len(prompt.runs()), 2, "%s: nothing handed to the installer" % what)
        equal(update_folders(tmpdir), [], "%s: no file left behind" % what)
        equal(rejected(updater_call("install"), what + ", install"),
              "no verified update has been downloaded", "%s: install has nothing to install" % what)
    equal(len(prompt.runs()), 2, "the refused releases never reached the prompt")
    agent.require_alive()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    args.agent, args.keys = os.path.abspath(args.agent), os.path.abspath(args.keys)
    hermetic.enter_namespaces()  # skips first where the namespaces are not permitted
    if not os.access(args.agent, os.X_OK):
        hermetic.skip("no agent program at %s" % args.agent)
    return run_e2e.run_group("updater", updater, args)


if __name__ == "__main__":
    sys.exit(main())
