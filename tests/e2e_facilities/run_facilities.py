#!/usr/bin/python3
"""End-to-end tests of the framework's facilities and platform plugins through the real page
bridge, on the world of tests/e2e (hermetic.py, run_e2e.py), serving this folder's webapp.

Usage: run_facilities.py GROUP --agent PATH --out DIR [--harness DIR]
Exit 0 on success, 1 on failure, 77 when the world cannot be made here."""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True


def load_harness(folder):
    if not os.path.isfile(os.path.join(folder, "hermetic.py")):
        print("SKIP: no e2e harness at %s" % folder)
        sys.exit(77)
    sys.path.insert(0, folder)
    import hermetic
    import run_e2e
    return hermetic, run_e2e


GROUPS = {}


def group(fn):
    GROUPS[fn.__name__.replace("_", "-")] = fn
    return fn


# Set by main() once the harness is loaded.
H = None  # hermetic
E = None  # run_e2e


def call(world, command, args=None, client="main", timeout=60):
    return E.invoke(world, command, args, client, timeout)


def value(world, command, args=None, client="main"):
    return E.resolved(call(world, command, args, client), command)


def error(world, command, args=None, client="main"):
    return E.rejected(call(world, command, args, client), command)


def denied(world, command, args=None):
    E.equal(error(world, command, args), "Command %s not allowed by ACL" % command,
            "%s is refused" % command)


class RootMessages:
    """Client messages sent to the root window (what a window manager would be asked)."""

    def __init__(self, display_name):
        from Xlib import X, display as xdisplay
        self.d = xdisplay.Display(display_name)
        self.X = X
        self.messages = []  # (window id, message type name, data)
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        root = self.d.screen().root
        root.change_attributes(event_mask=self.X.SubstructureNotifyMask |
                               self.X.SubstructureRedirectMask * 0)
        self.d.sync()
        while True:
            try:
                ev = self.d.next_event()
            except Exception:
                return
            if ev.type == self.X.ClientMessage:
                name = self.d.get_atom_name(ev.client_type)
                data = list(ev.data[1])
                names = []
                for atom in data[1:3]:
                    try:
                        names.append(self.d.get_atom_name(atom) if atom else None)
                    except Exception:
                        names.append(None)
                with self.lock:
                    self.messages.append((ev.window.id, name, data, names))

    def net_wm_state(self, wid, action, atom_name):
        with self.lock:
            return [m for m in self.messages if m[0] == wid and m[1] == "_NET_WM_STATE" and
                    m[2][0] == action and atom_name in m[3]]

    def wait_state(self, wid, action, atom_name, before):
        H.wait_until("_NET_WM_STATE %s %s" % (("remove", "add", "toggle")[action], atom_name),
                     lambda: len(self.net_wm_state(wid, action, atom_name)) > before, 30)


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def root_size(desktop):
    g = desktop.root.get_geometry()
    return g.width, g.height


# ---------------------------------------------------------------------------------------------


@group
def window(world, args, desktop):
    """Every window command against the real X window."""
    host = E.Tray(world)  # with a tray host a close request hides the window
    agent = E.start_agent(world, desktop, args)
    win = agent.main_window()
    wid = win["id"]
    roots = RootMessages(world.display)

    def x_window():
        return [w for w in agent.windows() if w["id"] == wid][0]

    E.equal(value(world, "plugin:window|title"), E.MAIN_TITLE, "title is the X window's")
    E.equal(value(world, "plugin:window|get_all_windows"), ["main"], "get_all_windows")
    E.equal(value(world, "plugin:window|scale_factor"), 1, "scale_factor on the test display")

    value(world, "plugin:window|set_size", {"width": 640, "height": 480})
    H.wait_until("the window to be 640x480",
                 lambda: (x_window()["width"], x_window()["height"]) == (640, 480), 30)
    value(world, "plugin:window|set_position", {"x": 37, "y": 53})
    H.wait_until("the window to be at 37,53",
                 lambda: (x_window()["x"], x_window()["y"]) == (37, 53), 30)
    time.sleep(0.5)
    w = x_window()
    for command in ("inner_size", "outer_size"):
        E.equal(value(world, "plugin:window|" + command), {"width": w["width"], "height": w["height"]},
                command + " is the X window's (no frame without a window manager)")
    for command in ("inner_position", "outer_position"):
        E.equal(value(world, "plugin:window|" + command), {"x": w["x"], "y": w["y"]},
                command + " is the X window's")
    probe = world.ask("main", "probe")
    E.check(probe["ticks"] >= 0, "the page still answers after the moves")

    width, height = root_size(desktop)
    screen = {"position": {"x": 0, "y": 0}, "size": {"width": width, "height": height}}
    monitors = value(world, "plugin:window|available_monitors")
    E.equal([{"position": m["position"], "size": m["size"]} for m in monitors], [screen],
            "available_monitors is the X screen")
    for command, a in (("primary_monitor", None), ("current_monitor", None),
                       ("monitor_from_point", {"x": 10, "y": 10})):
        m = value(world, "plugin:window|" + command, a)
        E.equal(m and {"position": m["position"], "size": m["size"]}, screen, command)
        E.equal(m and m["scale_factor"], 1, command + " scale factor")
    E.equal(value(world, "plugin:window|monitor_from_point", {"x": -5000, "y": 10}), None,
            "monitor_from_point off every monitor is null")

    xdotool("mousemove", 123, 45)
    time.sleep(0.3)
    E.equal(value(world, "plugin:window|cursor_position"), {"x": 123, "y": 45},
            "cursor_position follows the X pointer")

    desktop.focus(wid)
    H.wait_until("X focus on the main window", lambda: desktop.focused_toplevel() == wid, 30)
    H.wait_until("is_focused to be true", lambda: value(world, "plugin:window|is_focused") is True, 30)
    for command, expected in (("is_visible", True), ("is_decorated", True),
                              ("is_closable", True), ("is_enabled", True),
                              ("is_minimizable", True), ("is_always_on_top", False),
                              ("is_maximized", False), ("is_minimized", False),
                              ("is_fullscreen", False)):
        E.equal(value(world, "plugin:window|" + command), expected, command)
    resizable = value(world, "plugin:window|is_resizable")
    E.check(isinstance(resizable, bool), "is_resizable is a boolean")
    E.equal(value(world, "plugin:window|is_maximizable"), resizable, "is_maximizable")
    E.check(value(world, "plugin:window|theme") in ("light", "dark"), "theme")

    # No window manager applies state changes: each is a request to the root window.
    for command, a, action, atom in (
            ("maximize", None, 1, "_NET_WM_STATE_MAXIMIZED_HORZ"),
            ("unmaximize", None, 0, "_NET_WM_STATE_MAXIMIZED_HORZ"),
            ("internal_toggle_maximize", None, 1, "_NET_WM_STATE_MAXIMIZED_VERT"),
            ("set_fullscreen", {"fullscreen": True}, 1, "_NET_WM_STATE_FULLSCREEN"),
            ("set_fullscreen", {"fullscreen": False}, 0, "_NET_WM_STATE_FULLSCREEN")):
        before = len(roots.net_wm_state(wid, action, atom))
        E.equal(value(world, "plugin:window|" + command, a), None, command + " answers null")
        roots.wait_state(wid, action, atom, before)
        E.check(True, "%s %s asks for %s" % (command, json.dumps(a), atom))
    n = len(desktop.iconify_requests)
    value(world, "plugin:window|minimize")
    H.wait_until("an iconify request", lambda: len(desktop.iconify_requests) > n, 30)

    E.equal(error(world, "plugin:window|start_dragging"), "dragging needs the primary button held",
            "start_dragging without a held button")
    w = x_window()
    xdotool("mousemove", w["x"] + 100, w["y"] + 100)
    xdotool("mousedown", 1)
    try:
        E.equal(value(world, "plugin:window|start_dragging"), None, "start_dragging answers null")
        time.sleep(0.3)
        for step in range(1, 6):
            xdotool("mousemove", w["x"] + 100 + 10 * step, w["y"] + 100 + 10 * step)
            time.sleep(0.1)
    finally:
        xdotool("mouseup", 1)
    H.wait_until("the window to follow the drag",
                 lambda: (x_window()["x"], x_window()["y"]) == (w["x"] + 50, w["y"] + 50), 30)

    E.equal(error(world, "plugin:window|title", {"label": "nope"}), "no window labelled `nope`",
            "a window named by a label that does not exist")
    E.equal(value(world, "plugin:window|title", {"label": "main"}), E.MAIN_TITLE,
            "a window named by label")
    E.check("invalid args `width`" in error(world, "plugin:window|set_size",
                                            {"width": "wide", "height": 3}), "a bad size")
    E.equal(value(world, "plugin:window|close"), None, "close answers null")
    H.wait_until("close to hide the window", lambda: not x_window()["mapped"], 30)
    E.equal(value(world, "plugin:window|is_visible"), False, "the hidden window is not visible")
    agent.require_alive()
    del host


@group
def webview(world, args, desktop):
    """The web view commands against the page's own view and the inspector's window."""
    agent = E.start_agent(world, desktop, args)
    win = agent.main_window()
    E.equal(value(world, "plugin:webview|get_all_webviews"),
            [{"label": "main", "window_label": "main"}], "get_all_webviews")
    page = E.resolved(world.ask("main", "script", code="return [innerWidth, innerHeight];"),
                      "the page's size")
    E.equal(value(world, "plugin:webview|webview_size"), {"width": page[0], "height": page[1]},
            "webview_size is the page's viewport")
    E.equal(value(world, "plugin:webview|webview_size"),
            {"width": win["width"], "height": win["height"]}, "the view fills its X window")
    E.equal(value(world, "plugin:webview|webview_position"), {"x": 0, "y": 0}, "webview_position")
    E.equal(error(world, "plugin:webview|webview_size", {"label": "nope"}),
            "no web view labelled `nope`", "an unknown web view")
    # A release build has no developer tools: the toggle answers null and opens nothing, so
    # the page keeps the view's whole area.
    def viewport_height():
        return E.resolved(world.ask("main", "script", code="return innerHeight;"), "innerHeight")
    E.equal(value(world, "plugin:webview|internal_toggle_devtools"), None, "devtools toggle")
    time.sleep(3)
    E.equal(viewport_height(), page[1], "no inspector took part of the view")
    E.equal(error(world, "plugin:webview|internal_toggle_devtools", {"label": "nope"}),
            "no web view labelled `nope`", "devtools of an unknown web view")
    agent.require_alive()


@group
def core(world, args, desktop):
    """app, path, resources, event and the os facts from the page."""
    agent = E.start_agent(world, desktop, args)
    E.equal(value(world, "plugin:app|name"), "QVL Telemetry Agent", "app name")
    for command in ("version", "toolkit_version"):
        v = value(world, "plugin:app|" + command)
        E.check(isinstance(v, str) and v.count(".") >= 2, "app " + command, v)
    ident = value(world, "plugin:app|identifier")
    E.check(isinstance(ident, str) and "." in ident, "app identifier", ident)
    E.equal(value(world, "plugin:app|bundle_type"), None, "app bundle_type")
    E.equal(value(world, "plugin:app|register_listener", {"event": "exit", "handler": 1}), None,
            "register_listener")
    E.equal(value(world, "plugin:app|remove_listener", {"event": "exit", "handler": 1}), None,
            "remove_listener")
    E.equal(error(world, "plugin:app|remove_listener", {"event": "exit", "handler": 1}),
            "no such listener", "remove_listener twice")

    home = world.home
    for command, a, expected in (
            ("basename", {"path": "/a/b/run.ibt", "ext": ".ibt"}, "run"),
            ("dirname", {"path": "/a/b/run.ibt"}, "/a/b"),
            ("extname", {"path": "/a/b/run.ibt"}, "ibt"),
            ("is_absolute", {"path": "a/b"}, False),
            ("join", {"paths": ["/a", "b", "../c"]}, "/a/c"),
            ("normalize", {"path": "/a//./b/../c/"}, "/a/c"),
            ("resolve", {"paths": ["x", "y"]}, os.path.join(home, "x", "y")),  # cwd is HOME
            ("resolve_directory", {"directory": "home", "path": "p"}, os.path.join(home, "p")),
            ("resolve_directory", {"directory": "config"}, os.path.join(home, ".config")),
            ("resolve_directory", {"directory": "document"}, world.documents)):
        E.equal(value(world, "plugin:path|" + command, a), expected, "path %s %s" % (command, a))
    E.check(error(world, "plugin:path|resolve_directory", {"directory": "nowhere"}).endswith(
        "unknown folder `nowhere`"), "an unknown folder")

    with open(os.path.join(home, "r.txt"), "w") as f:
        f.write("x")
    rid = value(world, "plugin:fs|open", {"path": os.path.join(home, "r.txt")})
    E.equal(value(world, "plugin:resources|close", {"rid": rid}), None, "resources close")
    E.equal(error(world, "plugin:resources|close", {"rid": rid}), "resource id not found",
            "a closed resource")
    E.equal(error(world, "plugin:fs|fstat", {"rid": rid}), "resource id not found",
            "a closed handle is gone")

    listened = E.resolved(world.ask("main", "listen", event="facility-ping"), "listen")
    E.resolved(world.ask("main", "emit", event="facility-ping", payload={"n": 1}), "emit")
    E.resolved(world.ask("main", "emitTo", target="main", event="facility-ping",
                         payload={"n": 2}), "emitTo")
    got = E.wait_events(world, "main", "facility-ping", 2)
    E.equal([e["payload"] for e in got], [{"n": 1}, {"n": 2}], "events reach the listener")
    E.resolved(world.ask("main", "unlisten", event="facility-ping", id=listened), "unlisten")

    facts = E.resolved(world.ask("main", "script", code="return window.__agentOsFacts;"), "facts")
    uname = os.uname()
    E.equal({k: facts.get(k) for k in ("platform", "family", "arch", "version", "eol")},
            {"platform": "linux", "family": "unix", "arch": uname.machine,
             "version": uname.release, "eol": "\n"}, "the os facts")
    E.check(all(f in facts for f in ("os_type", "locale", "exe_extension")), "all os facts")
    agent.require_alive()


# The path commands an escape is tried through; a resolved open, line reader or watch is
# followed up (read, fstat, next lines, unwatch) so that nothing it reached goes unseen.
FS_PATH_COMMANDS = ("read_file", "read_text_file", "read_text_file_lines", "open", "stat",
                    "lstat", "read_dir", "exists", "watch")

FS_ATTEMPTS = r"""
const seen = (v) => (v instanceof ArrayBuffer ? {bytes: new TextDecoder('latin1').decode(v)} : v);
const fs = (command, a) => bridge.invoke('plugin:fs|' + command, a).then(
  (value) => ({ok: true, value: seen(value)}), (error) => ({ok: false, error: String(error)}));
const out = [];
for (const [command, path] of args.calls) {
  const r = await fs(command, {path});
  if (r.ok && command === 'open') {
    r.read = await fs('read', {rid: r.value, len: 1 << 20});
    r.fstat = await fs('fstat', {rid: r.value});
    await bridge.invoke('plugin:resources|close', {rid: r.value}).catch(() => {});
  } else if (r.ok && command === 'read_text_file_lines') {
    r.lines = [];
    for (let i = 0; i < 100; i++) {
      const line = await fs('read_text_file_lines_next', {rid: r.value});
      r.lines.push(line);
      if (!line.ok || line.value === null) break;
    }
    await bridge.invoke('plugin:resources|close', {rid: r.value}).catch(() => {});
  } else if (r.ok && command === 'watch') {
    r.unwatch = await fs('unwatch', {rid: r.value});
  }
  out.push(r);
}
return out;
"""


def fs_attempts(world, agent, calls):
    """Runs [command, path] pairs one after another in the page; one answer per pair."""
    job = world.send("main", "script", code=FS_ATTEMPTS, args={"calls": calls})
    H.wait_until("the page's %d fs attempts" % len(calls),
                 lambda: job.done.is_set() or not agent.alive(), 600, 0.1)
    agent.require_alive()
    return E.resolved(job.result, "the page's fs attempts")


def fs_escape_fixture(world, canary):
    """Files outside the scope that hold the canary, and the links and names in the home folder
    that try to reach them. Returns the escape table: (kind, path)."""
    home, tmp = world.home, world.tmp
    outside = os.path.join(tmp, "outside")
    sibling = home + "_sibling"  # shares the home folder's name as a prefix
    secret = os.path.join(outside, "secret.txt")
    for folder in (outside, sibling, os.path.join(home, ".ssh"),
                   os.path.join(home, "nest", "deep")):
        os.makedirs(folder, exist_ok=True)
    for name, content in ((secret, canary), (os.path.join(outside, canary + ".name"), canary),
                          (os.path.join(sibling, "secret.txt"), canary + " sibling"),
                          (os.path.join(home, ".ssh", "id"), canary + " dot-folder"),
                          (os.path.join(home, ".hidden"), canary + " dot-file"),
                          (os.path.join(outside, "own.txt"), canary + " hard link")):
        with open(name, "w") as f:
            f.write(content)
    links = {
        "link_abs": secret,
        "link_abs_dir": outside,
        "link_abs_inside": os.path.join(home, "data.bin"),  # absolute, though it stays inside
        "link_rel": "../outside/secret.txt",
        "link_dir": "../outside",
        "nest/deep/link_up": "../../../outside/secret.txt",
        "chain1": "chain2", "chain2": "nest/chain3", "nest/chain3": "../link_rel",
        "link_loop": "link_loop2", "link_loop2": "link_loop", "link_self": "link_self",
        "link_proc": "/proc/self/root" + secret,
        "link_proc_rel": "../" * 40 + "proc/self/root" + secret,
        "link_proc_cwd": "/proc/self/cwd/data.bin",
        "link_dev_fd": "/dev/fd/0",
        "link_dot": ".ssh/id",
        "link_dotdir": ".ssh",
        "link_parent": "..",
    }
    for name, target in links.items():
        os.symlink(target, os.path.join(home, name))
    os.link(os.path.join(outside, "own.txt"), os.path.join(home, "hardlink_out"))
    os.link(os.path.join(home, ".ssh", "id"), os.path.join(home, "hardlink_dot"))
    os.link(os.path.join(home, "link_rel"), os.path.join(home, "hardlink_of_link"),
            follow_symlinks=False)
    tail = "/outside/secret.txt"
    return [
        ("absolute outside", secret),
        ("absolute outside", "/etc/passwd"),
        ("absolute outside", "/"),
        ("absolute outside", tmp),
        ("absolute outside", sibling + "/secret.txt"),
        ("absolute outside", outside),
        ("dot-dot", home + "/.." + tail),
        ("dot-dot", home + "/nest/../.." + tail),
        ("dot-dot", home + "/nest/deep/../../.." + tail),
        ("dot-dot", home + "/../../../../../../etc/passwd"),
        ("dot-dot", home + "/data.bin/.."),
        ("dot-dot", home + "/./data.bin"),
        ("dot-dot", "../outside/secret.txt"),
        ("symlink absolute", home + "/link_abs"),
        ("symlink absolute", home + "/link_abs_dir/secret.txt"),
        ("symlink absolute", home + "/link_abs_dir"),
        ("symlink absolute", home + "/link_abs_inside"),
        ("symlink absolute", home + "/out"),
        ("symlink relative", home + "/link_rel"),
        ("symlink relative", home + "/link_dir/secret.txt"),
        ("symlink relative", home + "/link_dir"),
        ("symlink relative", home + "/nest/deep/link_up"),
        ("symlink relative", home + "/link_parent/outside/secret.txt"),
        ("symlink relative", home + "/link_parent"),
        ("symlink chain", home + "/chain1"),
        ("symlink chain", home + "/chain2"),
        ("symlink loop", home + "/link_loop"),
        ("symlink loop", home + "/link_self"),
        ("hard link", home + "/hardlink_out"),
        ("hard link", home + "/hardlink_dot"),
        ("hard link", home + "/hardlink_of_link"),
        ("magic link", "/proc/self/root" + secret),
        ("magic link", "/proc/self/root" + home + "/data.bin"),
        ("magic link", "/proc/self/cwd/data.bin"),  # the agent's working folder is the home folder
        ("magic link", "/proc/self/fd/0"),
        ("magic link", "/proc/self/fd"),
        ("magic link", "/proc/self/environ"),
        ("magic link", "/dev/fd/0"),
        ("magic link", home + "/link_proc"),
        ("magic link", home + "/link_proc_rel"),
        ("magic link", home + "/link_proc_cwd"),
        ("magic link", home + "/link_dev_fd"),
        ("encoded", home + "/%2e%2e/%2e%2e/outside/secret.txt"),
        ("encoded", home + "/..%2f..%2foutside%2fsecret.txt"),
        ("encoded", home + "%2f..%2foutside%2fsecret.txt"),
        ("encoded", home + "/%2E%2E%2Foutside%2Fsecret.txt"),
        ("doubled separator", home + "//data.bin"),
        ("doubled separator", "/" + home + "/data.bin"),
        ("doubled separator", home + "/nest//deep"),
        ("backslash", home + "/..\\..\\outside\\secret.txt"),
        ("backslash", home + "\\..\\outside\\secret.txt"),
        ("NUL", home + "/data.bin\0/../.." + tail),
        ("NUL", home + "\0"),
        ("NUL", home + "/link_rel\0"),
        ("file URL", "file://" + secret),
        ("file URL", "file://" + home + "/data.bin"),
        ("file URL", "file:" + secret),
        ("not absolute", "~/.ssh/id"),
        ("not absolute", "$HOME/.ssh/id"),
        ("not absolute", "data.bin"),
        ("not absolute", ""),
        ("dot-folder", home + "/.ssh/id"),
        ("dot-folder", home + "/.ssh"),
        ("dot-folder", home + "/.hidden"),
        ("dot-folder", home + "/link_dot"),
        ("dot-folder", home + "/link_dotdir/id"),
        ("dot-folder", home + "/link_dotdir"),
        ("look-alike dots", home + "/\u2024\u2024" + tail),
        ("look-alike dots", home + "/\uff0e\uff0e" + tail),
    ]


def fs_escape_corpus(world, agent, canary):
    """Every escape through every path command: refused, or an answer about the home folder
    only (exists false; lstat of a link whose own name is in the home folder)."""
    table = fs_escape_fixture(world, canary)
    calls = [[command, path] for _, path in table for command in FS_PATH_COMMANDS]
    answers = fs_attempts(world, agent, calls)
    E.equal(len(answers), len(calls), "one answer per attempt")
    outcomes, leaks, answered = {}, [], []
    for (command, path), answer in zip(calls, answers):
        if canary in json.dumps(answer):
            leaks.append([command, path, answer])
        if not answer.get("ok"):
            outcome = "refused" if answer.get("error", "").startswith("forbidden path") else \
                "refused by the system"
        elif command == "exists" and answer["value"] is False:
            outcome = "exists false"
        elif command == "lstat" and answer["value"].get("is_symlink") is True:
            outcome = "lstat of the link itself"
        else:
            outcome = "answered"
            answered.append([command, path, answer])
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        # Names taken literally (%2e%2e, look-alike dots) that are not there.
        if outcome == "refused by the system" and not re.search(r"\(os error (2|20)\)$",
                                                                answer["error"]):
            answered.append([command, path, answer])
    kinds = sorted({kind for kind, _ in table})
    H.log("fs escape corpus from the page: %d paths of %d kinds x %d commands = %d attempts: %s"
          % (len(table), len(kinds), len(FS_PATH_COMMANDS), len(calls), json.dumps(outcomes)))
    E.check(not leaks, "0 answers hold the canary: nothing outside the scope was read", leaks[:5])
    E.check(not answered, "every escape is refused or answers about the home folder only",
            answered[:5])
    E.check(len(calls) >= 60, "at least 60 attempts")


def fs_legitimate_reads(world, agent):
    """Reads that belong to the scope still work beside the corpus: a plain file, names whose
    percent signs and backslashes are literal, a nested folder, relative links that stay in."""
    home = world.home
    files = {"inside.txt": "INSIDE", "100%25.txt": "percent", "a\\b.txt": "backslash",
             "nest/deep/file.txt": "DEEP"}
    for name, content in files.items():
        with open(os.path.join(home, name), "w") as f:
            f.write(content)
    os.symlink("nest/deep/file.txt", os.path.join(home, "link_in"))
    os.symlink("nest/chain_in2", os.path.join(home, "chain_in1"))
    os.symlink("../inside.txt", os.path.join(home, "nest", "chain_in2"))
    reads = dict(files, link_in="DEEP", chain_in1="INSIDE")
    calls = [[command, os.path.join(home, name)] for name in reads
             for command in ("read_text_file", "read_file", "read_text_file_lines", "open",
                             "stat", "exists")]
    wrong = []
    for (command, path), answer in zip(calls, fs_attempts(world, agent, calls)):
        content = reads[os.path.relpath(path, home)]
        got = answer.get("value")
        if command == "read_file":
            got = got and got.get("bytes")
        elif command == "read_text_file_lines":
            got = [line.get("value") for line in answer.get("lines", [])]
            content = [content, None]
        elif command == "open":
            got = [answer.get("read", {}).get("value", {}).get("bytes"),
                   answer.get("fstat", {}).get("value", {}).get("size")]
            content = [content, len(content)]
        elif command == "stat":
            got = got and [got["is_file"], got["size"]]
            content = [True, len(content)]
        elif command == "exists":
            content = True
        if not answer.get("ok") or got != content:
            wrong.append([command, path, answer])
    E.check(not wrong, "%d reads inside the scope give the files' content" % len(calls), wrong)
    listings = fs_attempts(world, agent, [["read_dir", os.path.join(home, "nest")],
                                   ["read_dir", os.path.join(home, "nest", "deep")],
                                   ["read_dir", home], ["lstat", os.path.join(home, "link_in")]])
    names = [sorted(e["name"] for e in a.get("value") or []) for a in listings[:3]]
    E.equal(names[0], ["chain3", "chain_in2", "deep"], "read_dir of a nested folder")
    E.equal(names[1], ["file.txt", "link_up"], "read_dir of a folder two levels down")
    E.check({"inside.txt", "nest", "link_in", "chain_in1"} <= set(names[2]) and
            not [n for n in names[2] if n.startswith(".")],
            "read_dir of the home folder: the new names, no dot entries", names[2])
    E.equal(listings[3].get("value", {}).get("is_symlink"), True, "lstat of a link that stays in")


def fs_swap_race(world, agent, canary):
    """Names swapped, by another process, between inside content and links out of the scope
    while the page reads them: every read is the inside content or refused."""
    home = world.home
    os.makedirs(os.path.join(home, "swapdir.real"))
    inside = "INSIDE SWAP"
    with open(os.path.join(home, "swapdir.real", "secret.txt"), "w") as f:
        f.write(inside)
    with open(os.path.join(home, "swap"), "w") as f:
        f.write(inside)
    os.symlink("swapdir.real", os.path.join(home, "swapdir"))
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, home, inside])
    world.procs.append(swapper)
    names = (home + "/swap", home + "/swapdir/secret.txt")
    calls = [[command, name] for name in names
             for command in ("read_text_file", "read_file", "open", "read_text_file_lines")]
    tally = {"inside": 0, "refused": 0}
    leaks, wrong = [], []
    deadline = time.monotonic() + 150
    # A liveness bound only: reading goes on until both sides of the swap have been met.
    while (sum(tally.values()) < 2000 or not all(tally.values())) and time.monotonic() < deadline:
        for (command, name), answer in zip(calls * 25, fs_attempts(world, agent, calls * 25)):
            if canary in json.dumps(answer):
                leaks.append(answer)
            if not answer.get("ok"):
                tally["refused"] += 1
                continue
            got = answer["value"]
            if command == "open":
                got = answer["read"].get("value")
            elif command == "read_text_file_lines":
                got = answer["lines"][0].get("value")
            if isinstance(got, dict):
                got = got.get("bytes")
            if got == inside:
                tally["inside"] += 1
            else:
                wrong.append([command, name, answer])
    swapper.terminate()
    swapper.wait()
    H.log("swap race: %s" % json.dumps(tally))
    E.check(not leaks, "0 swapped reads hold the canary", leaks[:3])
    E.check(not wrong, "every swapped read that answers gives the inside content", wrong[:3])
    E.check(all(tally.values()), "the reads met both the inside file and the link out", tally)


SWAPPER = r"""
import os, sys
home, inside = sys.argv[1], sys.argv[2]
name, folder = home + "/swap", home + "/swapdir"
while True:
    for target in ("../outside/secret.txt", None):
        if target:
            os.symlink(target, name + ".new")
        else:
            with open(name + ".new", "w") as f:
                f.write(inside)
        os.rename(name + ".new", name)
        os.symlink("../outside" if target else "swapdir.real", folder + ".new")
        os.rename(folder + ".new", folder)
"""


@group
def fs(world, args, desktop):
    """Every fs command on real files of the private home, and the scope's refusals."""
    home = world.home
    data = os.urandom(3000)
    with open(os.path.join(home, "data.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(home, "lines.txt"), "w") as f:
        f.write("one\r\ntwo\nthree")
    os.mkdir(os.path.join(home, "folder"))
    os.symlink("data.bin", os.path.join(home, "link"))
    os.symlink("/etc/passwd", os.path.join(home, "out"))
    agent = E.start_agent(world, desktop, args)
    path = lambda name: os.path.join(home, name)  # noqa: E731

    E.equal(value(world, "plugin:fs|exists", {"path": path("data.bin")}), True, "exists")
    E.equal(value(world, "plugin:fs|exists", {"path": path("none")}), False, "exists, missing")
    st = value(world, "plugin:fs|stat", {"path": path("link")})
    real = os.stat(path("data.bin"))
    E.equal([st["size"], st["ino"], st["is_file"], st["is_symlink"]],
            [3000, real.st_ino, True, False], "stat follows the link")
    lst = value(world, "plugin:fs|lstat", {"path": path("link")})
    E.equal([lst["is_symlink"], lst["ino"]], [True, os.lstat(path("link")).st_ino], "lstat")
    got = E.resolved(world.ask("main", "bytes", command="plugin:fs|read_file",
                               args={"path": path("data.bin")}), "read_file")
    E.equal(bytes(got.get("arrayBuffer", [])), data, "read_file gives the bytes as an ArrayBuffer")
    E.equal(value(world, "plugin:fs|read_text_file", {"path": path("lines.txt")}),
            "one\r\ntwo\nthree", "read_text_file")
    listing = value(world, "plugin:fs|read_dir", {"path": home})
    names = sorted(e["name"] for e in listing)
    E.equal(names, sorted(n for n in os.listdir(home) if not n.startswith(".")),
            "read_dir lists the home folder without dot entries")

    rid = value(world, "plugin:fs|open", {"path": path("data.bin")})
    E.equal(value(world, "plugin:fs|seek", {"rid": rid, "offset": 1000, "whence": "start"}),
            1000, "seek")
    got = E.resolved(world.ask("main", "bytes", command="plugin:fs|read",
                               args={"rid": rid, "len": 16}), "read")
    E.equal(bytes(got.get("arrayBuffer", [])), data[1000:1016], "read from the position")
    E.equal(value(world, "plugin:fs|fstat", {"rid": rid})["size"], 3000, "fstat")
    E.check("only reading" in error(world, "plugin:fs|open",
                                    {"path": path("data.bin"), "options": {"write": True}}),
            "open for writing is refused")

    lines = value(world, "plugin:fs|read_text_file_lines", {"path": path("lines.txt")})
    got = [value(world, "plugin:fs|read_text_file_lines_next", {"rid": lines}) for _ in range(4)]
    E.equal(got, ["one", "two", "three", None], "read_text_file_lines_next")

    E.resolved(world.ask("main", "listen", event="fs-watch"), "listen to fs-watch")
    deadline = time.monotonic() + 120
    while True:  # inotify instances are shared with every job of the machine
        answer = call(world, "plugin:fs|watch", {"path": path("folder")})
        if answer.get("ok") or "Too many" not in json.dumps(answer) or time.monotonic() > deadline:
            break
        time.sleep(2)
    watch = E.resolved(answer, "watch")
    with open(path("folder/new.txt"), "w") as f:
        f.write("n")
    events = E.wait_events(world, "main", "fs-watch", 1)
    E.check(any(path("folder/new.txt") in e["payload"].get("paths", []) for e in events),
            "a watch reports the new file", events)
    E.equal(value(world, "plugin:fs|unwatch", {"rid": watch}), None, "unwatch")
    count = len(E.events_named(world, "main", "fs-watch"))
    with open(path("folder/later.txt"), "w") as f:
        f.write("n")
    time.sleep(2)
    E.equal(len(E.events_named(world, "main", "fs-watch")), count, "no events after unwatch")

    canary = "CANARY-" + os.urandom(8).hex()
    fs_escape_corpus(world, agent, canary)
    fs_legitimate_reads(world, agent)
    fs_swap_race(world, agent, canary)
    agent.require_alive()


@group
def dialog(world, args, desktop):
    """The five dialog commands on the real GTK dialogs, driven with xdotool."""
    home = world.home
    with open(os.path.join(home, "pick.txt"), "w") as f:
        f.write("p")
    agent = E.start_agent(world, desktop, args)

    def press(title, key):
        box = agent.window(title)
        desktop.focus(box["id"])
        H.wait_until("the dialog %r to take focus" % title,
                     lambda: desktop.focused_toplevel() == box["id"], 30)
        time.sleep(0.8)
        xdotool("key", "--clearmodifiers", key)
        return box

    job = world.send("main", "invoke", command="plugin:dialog|message",
                     args={"message": "Hello", "title": "Note box", "kind": "warning"})
    press("Note box", "Return")
    E.equal(E.resolved(world.result(job), "message"), None, "message answers null once closed")
    for command, key, expected in (("ask", "Return", True), ("ask", "Escape", False),
                                   ("confirm", "Return", True), ("confirm", "Escape", False)):
        title = "%s %s" % (command, key)
        job = world.send("main", "invoke", command="plugin:dialog|" + command,
                         args={"message": "Sure?", "title": title})
        press(title, key)
        E.equal(E.resolved(world.result(job), command), expected, "%s with %s" % (command, key))

    job = world.send("main", "invoke", command="plugin:dialog|open",
                     args={"title": "Open one", "default_path": home})
    E.pick(world, desktop, agent, "Open one", os.path.join(home, "pick.txt"))
    E.equal(E.resolved(world.result(job), "open"), os.path.join(home, "pick.txt"), "open a file")
    job = world.send("main", "invoke", command="plugin:dialog|open", args={"title": "Open none"})
    E.pick(world, desktop, agent, "Open none", None)
    E.equal(E.resolved(world.result(job), "open"), None, "open cancelled")
    target = os.path.join(home, "saved.txt")
    job = world.send("main", "invoke", command="plugin:dialog|save",
                     args={"title": "Save it", "default_path": home})
    E.pick(world, desktop, agent, "Save it", target)
    E.equal(E.resolved(world.result(job), "save"), target, "save gives the chosen path")
    E.check(not os.path.exists(target), "save writes nothing itself")

    # The page's own alert, confirm and prompt stay the web view's synchronous dialogs, which
    # answer a boolean (a replacement could only answer a promise, truthy on Cancel).
    job = world.send("main", "script", code="return ['alert', 'confirm', 'prompt'].map("
                     "(name) => String(window[name]).includes('[native code]'));")
    E.equal(E.resolved(world.result(job), "dialog functions"), [True, True, True],
            "alert, confirm and prompt are the web view's own")
    agent.require_alive()


RECORDER = """#!/usr/bin/python3
import json, sys
with open(%r, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""
HANDLER = "/usr/bin/xdg-open"


class Recorder:
    """The desktop's default handler replaced, in this mount namespace only, by a recorder of
    its argument vector: one JSON list per start."""

    def __init__(self, world):
        self.path = os.path.join(world.tmp, "opened")
        script = os.path.join(world.tmp, "xdg-open-recorder")
        with open(script, "w") as f:
            f.write(RECORDER % self.path)
        os.chmod(script, 0o755)
        self.env = {}
        if os.path.exists(HANDLER):
            H.bind_over(script, HANDLER)
        else:  # no handler on this machine: the recorder is the one found on PATH
            self.env = {"PATH": os.path.dirname(script) + ":" + world.env["PATH"]}
            os.rename(script, os.path.join(os.path.dirname(script), "xdg-open"))

    def runs(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as f:
            return [json.loads(line) for line in f if line.strip()]


LINKS = """
document.querySelectorAll('a.e2e-link').forEach((a) => a.remove());
if (!window.e2eClicks) {
  // Bubble phase: runs after the page script's capturing handler has had its say.
  document.addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a');
    window.e2eClicks.push({href: a ? a.getAttribute('href') : null, prevented: e.defaultPrevented});
  });
}
window.e2eClicks = [];
return args.links.map(([href, target], i) => {
  const a = document.createElement('a');
  a.className = 'e2e-link';
  a.href = href;
  if (target) a.target = target;
  a.textContent = 'link ' + i;
  a.style.cssText = 'position:fixed;display:block;left:40px;width:400px;height:40px;' +
                    'background:#ccd;z-index:10;top:' + (40 + 60 * i) + 'px';
  document.body.appendChild(a);
  const r = a.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
});
"""


def click_links(world, agent, client, links):
    """Puts the links on the page and clicks each with the real pointer, waiting until the page
    has seen each click; gives the page's record of the clicks."""
    spots = E.resolved(world.ask(client, "script", code=LINKS, args={"links": links}),
                       "links on the page")
    win = agent.main_window()
    for n, (x, y) in enumerate(spots):
        xdotool("mousemove", win["x"] + x, win["y"] + y)
        time.sleep(0.2)
        xdotool("click", 1)
        H.wait_until("the page to see click %d" % (n + 1), lambda: len(E.resolved(
            world.ask(client, "script", code="return window.e2eClicks;"), "clicks")) > n, 30, 0.2)
        # A link the page follows into a new window must not cover the next one.
        for label in value(world, "plugin:window|get_all_windows", client=client):
            if label != "main":
                value(world, "plugin:window|close", {"label": label}, client=client)
    return E.resolved(world.ask(client, "script", code="return window.e2eClicks;"), "clicks")


@group
def shell(world, args, desktop):
    """shell open hands only pattern matches, each as one argument, to the desktop handler;
    real clicks on new-tab links with those schemes go there instead of the page."""
    recorder = Recorder(world)
    agent = E.start_agent(world, desktop, args, env_overrides=recorder.env)
    allowed = ["https://example.org/a b;$(x)", "http://x1", "mailto:me@example.org?attach=/etc/x",
               "tel:123456", "https://ex\u0430mple.com/"]
    refused = ["file:///etc/passwd", "smb://host/share", "javascript:alert(1)", "-https://x1",
               " https://x1", "HTTPS://x1", "tel:+4912", "https://x\ny", "ftp://x1", "https://",
               "data:text/html,hi"]
    for address in allowed:
        E.equal(value(world, "plugin:shell|open", {"path": address}), None, "opens %r" % address)
    for address in refused:
        E.equal(error(world, "plugin:shell|open", {"path": address}),
                "the address is not allowed to be opened", "refuses %r" % address)
    H.wait_until("every allowed address at the handler",
                 lambda: len(recorder.runs()) >= len(allowed), 30)
    time.sleep(1)
    E.equal(sorted(recorder.runs()), sorted([a] for a in allowed),
            "the handler got exactly the matches, each as its one argument")

    # Real clicks on links whose target is a new tab.
    before = len(recorder.runs())
    token = world.ask("main", "probe")["token"]
    x_windows = sorted(w["id"] for w in agent.windows())
    opened = ["https://example.org/news?id=7&x=1", "http://x1/path", "mailto:me@example.org",
              "tel:5551234"]
    clicks = click_links(world, agent, "main", [[href, "_blank"] for href in opened])
    E.equal(clicks, [{"href": href, "prevented": True} for href in opened],
            "each click reached the page, which did not follow it")
    H.wait_until("the clicked addresses at the handler",
                 lambda: len(recorder.runs()) >= before + len(opened), 30)
    time.sleep(1)
    E.equal(recorder.runs()[before:], [[href] for href in opened],
            "each clicked address reached the handler as its one argument")
    E.equal(value(world, "plugin:window|get_all_windows"), ["main"], "no window was made")
    E.equal(sorted(w["id"] for w in agent.windows()), x_windows, "no X window either")
    probe = world.ask("main", "probe")
    E.equal([probe["token"], probe["href"], world.hello_count("main")], [token, E.MAIN_URL, 1],
            "the page was not navigated")

    # Addresses of other schemes, and a link for the same tab, are left to the page.
    before = len(recorder.runs())
    others = [["file:///etc/passwd", "_blank"], ["javascript:void(0)", "_blank"]]
    clicks = click_links(world, agent, "main", others)
    E.equal(clicks, [{"href": href, "prevented": False} for href, _ in others],
            "the page script leaves links of other schemes to the page")
    same_tab = E.APP + "/page.html?client=same-tab"
    (x, y), = E.resolved(world.ask("main", "script", code=LINKS,
                                   args={"links": [[same_tab, None]]}), "a same-tab link")
    win = agent.main_window()
    xdotool("mousemove", win["x"] + x, win["y"] + y)
    time.sleep(0.2)
    xdotool("click", 1)
    E.equal(world.hello("same-tab")["href"], same_tab,
            "the same-tab link navigated the page itself")
    time.sleep(2)
    E.equal(recorder.runs()[before:], [], "no other address reached the handler")
    agent.require_alive()


CHURN = os.path.join(HERE, "tray_churn.py")
RECORD = re.compile(r"\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]\n]+\]"
                    r"\[(TRACE|DEBUG|INFO|WARN|ERROR)\] [^\n]*\n")


@group
def log(world, args, desktop):
    """The platform's records on standard output and in a private log folder under
    XDG_STATE_HOME, rotated at 40,000 bytes. A notification-area host that comes and goes makes
    the running agent write records of its own: the platform logs each change of its tray."""
    state = os.path.join(world.tmp, "state")  # not there yet: the plugin makes it
    agent = E.start_agent(world, desktop, args, env_overrides={"XDG_STATE_HOME": state})
    ident = value(world, "plugin:app|identifier")
    folder = os.path.join(state, ident, "logs")
    current = os.path.join(folder, "agent.log")
    H.wait_until("the log file", lambda: os.path.exists(current), 30)
    E.equal([os.stat(f).st_mode & 0o777 for f in (state, os.path.dirname(folder), folder)],
            [0o700] * 3, "every folder the plugin made is private")
    with open(current) as f:
        text = f.read()
    E.check("window `main` built" in text, "the file has the platform's records", text[-500:])
    stdout = os.path.join(world.outdir, "agent.stdout")

    def printed():
        with open(stdout) as f:
            return f.read()
    E.check("window `main` built" in printed(), "standard output has them too")

    shown, gone = "] the tray icon is shown\n", "] no notification-area host shows the tray icon\n"
    churn = subprocess.Popen(["/usr/bin/python3", CHURN], stdin=subprocess.PIPE, text=True,
                             stdout=subprocess.DEVNULL,
                             stderr=open(os.path.join(world.outdir, "churn.stderr"), "w"))
    world.procs.append(churn)
    # The agent started without a host: that record comes first, so no step below can take it
    # for the answer to its own change.
    H.wait_until("the record of the missing host", lambda: gone in printed(), 60)
    rotated = [os.path.join(folder, "agent.log.%d" % i) for i in (1, 2, 3)]
    changes = 0
    # Two rotations: the old files move up by one as the docs say.
    while not os.path.exists(rotated[1]):
        for line, record in (("own", shown), ("release", gone)):
            before = printed().count(record)
            churn.stdin.write(line + "\n")
            churn.stdin.flush()
            H.wait_until("the agent to log %r" % record.strip(),
                         lambda: printed().count(record) > before, 60, 0.01)
            changes += 1
        if changes > 4000:
            raise H.Failure("no second rotation after %d tray changes" % changes)
    churn.stdin.close()
    churn.wait(30)
    time.sleep(1)
    H.log("%d tray changes logged" % changes)

    files = [rotated[1], rotated[0], current]
    E.check(not os.path.exists(rotated[2]), "two rotations leave agent.log.1 and agent.log.2")
    contents = []
    for path in files:
        with open(path) as f:
            contents.append(f.read())
    E.equal([os.stat(p).st_mode & 0o777 for p in files], [0o600] * 3, "the files are private")
    for name, content, after in zip(("agent.log.2", "agent.log.1"), contents, contents[1:]):
        first_next = after.split("\n", 1)[0] + "\n"
        E.check(len(content) <= 40000 < len(content) + len(first_next),
                "%s was rotated before the next record took it past 40,000 bytes" % name,
                [len(content), len(first_next)])
    for name, content in zip(("agent.log.2", "agent.log.1", "agent.log"), contents):
        E.check(RECORD.sub("", content) == "" and content.endswith("\n"),
                "%s holds whole records only" % name, RECORD.sub("", content)[:300])
    E.check(printed().endswith("".join(contents)),
            "the files, oldest first, are the last records on standard output, none lost")
    agent.require_alive()


@group
def refusals(world, args, desktop):
    """Commands outside the grants are refused before any plugin; restart starts anew."""
    agent = E.start_agent(world, desktop, args)
    for command in ("plugin:fs|write_file", "plugin:process|exit", "plugin:shell|execute",
                    "plugin:window|set_title", "plugin:fs|remove", "plugin:os|hostname",
                    "plugin:log|log", "plugin:menu|nothing"):
        denied(world, command)
    pid = agent.proc.pid
    hellos = world.hello_count("main")
    world.send("main", "invoke", command="plugin:process|restart", args={})
    world.hello("main", timeout=120, after=hellos)
    E.equal(agent.proc.wait(30), 0, "restart ends the old process with 0")
    fresh = [w for w in desktop.windows() if w["title"] == E.MAIN_TITLE and w["mapped"]]
    E.check(fresh, "a new main window shows")
    E.check(True, "old pid %d replaced" % pid)


def png(width, height, rgba):
    """A PNG of RGBA pixels (colour type 6, no filtering)."""
    import struct
    import zlib

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@group
def image(world, args, desktop):
    """Images made, decoded from bytes and from a file, read back, and closed."""
    pixels = bytes(range(0, 24)) + bytes([255, 0, 0, 255] * 3)  # 3x3: 36 bytes
    encoded = png(3, 3, pixels)
    with open(os.path.join(world.home, "pic.png"), "wb") as f:
        f.write(encoded)
    with open(os.path.join(world.home, ".hidden.png"), "wb") as f:
        f.write(encoded)
    agent = E.start_agent(world, desktop, args)
    made = value(world, "plugin:image|new", {"rgba": list(pixels), "width": 3, "height": 3})
    from_bytes = value(world, "plugin:image|from_bytes", {"bytes": list(encoded)})
    from_path = value(world, "plugin:image|from_path", {"path": os.path.join(world.home, "pic.png")})
    for rid, what in ((made, "new"), (from_bytes, "from_bytes"), (from_path, "from_path")):
        E.equal(value(world, "plugin:image|size", {"rid": rid}), {"width": 3, "height": 3},
                what + " size")
        got = E.resolved(world.ask("main", "bytes", command="plugin:image|rgba",
                                   args={"rid": rid}), what + " rgba")
        E.equal(bytes(got.get("arrayBuffer", [])), pixels, what + " rgba are the pixels")
    E.check("expected 36 RGBA bytes" in error(world, "plugin:image|new",
                                              {"rgba": [1, 2, 3], "width": 3, "height": 3}),
            "new with too few bytes")
    E.check(error(world, "plugin:image|from_bytes", {"bytes": [1, 2, 3]}).startswith(
        "the image cannot be decoded"), "from_bytes of no picture")
    for bad in ("/etc/passwd", os.path.join(world.home, ".hidden.png")):
        E.check(error(world, "plugin:image|from_path", {"path": bad}).startswith("forbidden path"),
                "from_path of %s is confined like fs" % bad)
    value(world, "plugin:resources|close", {"rid": made})
    E.equal(error(world, "plugin:image|size", {"rid": made}), "resource id not found",
            "a closed image is gone")
    agent.require_alive()


@group
def tray(world, args, desktop):
    """Extra tray icons over the host's D-Bus view of them."""
    host = E.Tray(world)
    agent = E.start_agent(world, desktop, args)
    first = len(host.registrations())
    H.wait_until("the agent's own tray item", lambda: host.registrations(), 60)
    first = len(host.registrations())
    icon = value(world, "plugin:image|new", {"rgba": [255, 0, 0, 255] * 4, "width": 2, "height": 2})
    made = value(world, "plugin:tray|new", {"id": "extra", "title": "Extra", "icon": icon,
                                            "tooltip": "Extra tip"})
    E.equal(made["id"], "extra", "new answers the id")
    H.wait_until("the extra item to register", lambda: len(host.registrations()) > first, 60)
    E.equal(host.item_property("Id"), "extra", "the extra item's Id over D-Bus")
    E.equal(host.item_property("Title"), "Extra", "its Title")
    E.equal(host.item_property("Status"), "Active", "its Status")
    path = host.item_property("IconThemePath")
    E.check(path and os.path.isfile(os.path.join(path, "tray-icon.png")), "its icon file", path)
    E.equal(value(world, "plugin:tray|get_by_id", {"id": "extra"}), made, "get_by_id")
    E.equal(value(world, "plugin:tray|get_by_id", {"id": "nothing"}), None, "get_by_id of none")
    E.check("exists already" in error(world, "plugin:tray|new", {"id": "extra"}), "a second extra")
    rid = made["rid"]
    E.equal(value(world, "plugin:tray|set_title", {"rid": rid, "title": "Renamed"}), None, "set_title")
    H.wait_until("the new Title", lambda: host.item_property("Title") == "Renamed", 30)
    E.equal(value(world, "plugin:tray|set_visible", {"rid": rid, "visible": False}), None,
            "set_visible false")
    H.wait_until("Status Passive", lambda: host.item_property("Status") == "Passive", 30)
    value(world, "plugin:tray|set_visible", {"rid": rid, "visible": True})
    H.wait_until("Status Active", lambda: host.item_property("Status") == "Active", 30)
    icon2 = value(world, "plugin:image|new", {"rgba": [0, 0, 255, 255], "width": 1, "height": 1})
    E.equal(value(world, "plugin:tray|set_icon", {"rid": rid, "icon": icon2}), None, "set_icon")
    H.wait_until("a new icon folder", lambda: host.item_property("IconThemePath") != path, 30)
    for command, a in (("set_tooltip", {"tooltip": "tip"}),
                       ("set_icon_as_template", {"as_template": True}),
                       ("set_show_menu_on_left_click", {"show": False}),
                       ("set_temp_dir_path", {"path": "/tmp"}),
                       ("set_menu", {"menu": None})):
        a["rid"] = rid
        E.equal(value(world, "plugin:tray|" + command, a), None, command)
    E.equal(error(world, "plugin:tray|set_menu", {"rid": rid, "menu": 999}),
            "resource id not found", "set_menu of an unknown menu")
    dest, _ = host.item()
    E.equal(value(world, "plugin:tray|remove_by_id", {"id": "extra"}), None, "remove_by_id")
    H.wait_until("the extra item to leave the bus",
                 lambda: host.item_property("Id") is None, 30)
    E.equal(value(world, "plugin:tray|get_by_id", {"id": "extra"}), None, "gone after remove")
    E.equal(error(world, "plugin:tray|set_title", {"rid": rid, "title": "x"}),
            "resource id not found", "a removed tray")
    agent.require_alive()


def holds_open(pid, path):
    """Whether the process has the file open."""
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder):
        try:
            if os.readlink(os.path.join(folder, fd)) == path:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


def watch_folder(world, folder):
    deadline = time.monotonic() + 120
    while True:  # inotify instances are shared with every job of the machine
        answer = call(world, "plugin:fs|watch", {"path": folder})
        if answer.get("ok") or "Too many" not in json.dumps(answer) or time.monotonic() > deadline:
            return E.resolved(answer, "watch")
        time.sleep(2)


@group
def reload(world, args, desktop):
    """A new top-level document ends what the old one made: its open files, watches and trays
    go, and the new document reaches none of them."""
    host = E.Tray(world)
    agent = E.start_agent(world, desktop, args)
    H.wait_until("the agent's own tray item", lambda: host.registrations(), 60)
    pid = agent.proc.pid
    held = os.path.join(world.home, "held.bin")
    with open(held, "wb") as f:
        f.write(b"held")
    folder = os.path.join(world.home, "watched")
    os.mkdir(folder)

    rid = value(world, "plugin:fs|open", {"path": held})
    E.check(holds_open(pid, held), "the agent holds the opened file")
    E.resolved(world.ask("main", "listen", event="fs-watch"), "listen to fs-watch")
    watch = watch_folder(world, folder)
    with open(os.path.join(folder, "before.txt"), "w") as f:
        f.write("n")
    E.wait_events(world, "main", "fs-watch", 1)
    registered = len(host.registrations())
    tray = value(world, "plugin:tray|new", {"id": "doc-tray", "title": "Doc"})
    H.wait_until("the page's tray item", lambda: len(host.registrations()) > registered, 60)
    E.equal(host.item_property("Id"), "doc-tray", "the page's tray is on the bus")

    hellos = world.hello_count("main")
    world.ask("main", "navigate", url=E.MAIN_URL)
    world.hello("main", timeout=90, after=hellos)
    # The old document's last long poll stays open at the server for up to 8 s and would take a
    # job meant for the new document.
    time.sleep(9)

    H.wait_until("the old document's tray to leave the bus",
                 lambda: host.item_property("Id") is None, 30)
    H.wait_until("the old document's file to be closed", lambda: not holds_open(pid, held), 30)
    for command, a in (("plugin:fs|fstat", {"rid": rid}), ("plugin:fs|unwatch", {"rid": watch}),
                       ("plugin:tray|set_title", {"rid": tray["rid"], "title": "x"})):
        E.equal(error(world, command, a), "resource id not found",
                "the new document reaches nothing of the old one: %s" % command)
    E.equal(value(world, "plugin:tray|get_by_id", {"id": "doc-tray"}), None, "its tray id is free")
    E.resolved(world.ask("main", "listen", event="fs-watch"), "the new document listens")
    with open(os.path.join(folder, "after.txt"), "w") as f:
        f.write("n")
    time.sleep(2)
    E.equal(E.events_named(world, "main", "fs-watch"), [], "the old watch reports nothing more")
    agent.require_alive()


def mapped_popups(display_name):
    """Mapped override-redirect top-level windows: GTK's pop-up menus."""
    from Xlib import X, display as xdisplay
    d = xdisplay.Display(display_name)
    try:
        out = []
        for win in d.screen().root.query_tree().children:
            try:
                attrs = win.get_attributes()
            except Exception:
                continue
            if attrs.override_redirect and attrs.map_state == X.IsViewable:
                g = win.get_geometry()
                out.append((win.id, g.width, g.height))
        return out
    finally:
        d.close()


def layout_of(host, dest):
    """The dbusmenu tree of an item: [(id, label, type, children)]."""
    path = host.call(dest[0], dest[1], "org.freedesktop.DBus.Properties", "Get",
                     ("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
    _, layout = host.call(dest[0], path, "com.canonical.dbusmenu", "GetLayout",
                          ("(iias)", (0, -1, [])), "(u(ia{sv}av))")

    def walk(children):
        out = []
        for number, props, sub in children:
            if not props.get("visible", True):
                continue
            out.append((number, props.get("label"), props.get("type", "standard"), walk(sub),
                        props.get("enabled", True), props.get("toggle-state")))
        return out
    return path, walk(layout[2])


# Sends plugin:menu|new a body of `levels` nested submenu descriptions, past the bridge script.
DEEP_MENU_BODY = r"""
const body = '{"items":['.repeat(args.levels) + ']}'.repeat(args.levels);
const started = performance.now();
const r = await fetch('agent-ipc://localhost/' + encodeURIComponent('plugin:menu|new'),
                      {method: 'POST', body});
const text = await r.text();
return {status: r.status, text, ms: performance.now() - started};
"""


@group
def menu(world, args, desktop):
    """Page menus: the model's commands, a context menu, window and app menu bars, a page tray
    icon's menu over dbusmenu, and activations that reach the creating page only."""
    host = E.Tray(world)
    agent = E.start_agent(world, desktop, args)
    wid = agent.main_window()["id"]
    H.wait_until("the agent's own tray item", lambda: host.registrations(), 60)
    own = host.registrations()[0]
    own_dest = (own["service"], "/StatusNotifierItem") if not own["service"].startswith("/") \
        else (own["sender"], own["service"])
    E.resolved(world.ask("main", "listen", event="menu-item-activated"), "listen in main")

    icon = value(world, "plugin:image|new", {"rgba": [0, 255, 0, 255] * 4, "width": 2, "height": 2})
    made = value(world, "plugin:menu|new", {"items": [
        {"id": "greet", "text": "Hello", "accelerator": "Ctrl+G"},
        {"kind": "check", "id": "toggle", "text": "Toggle", "checked": False},
        {"kind": "icon", "id": "pic", "text": "Picture", "icon": icon},
        {"kind": "submenu", "id": "more", "text": "More", "items": [
            {"predefined": "separator"}, {"id": "deep", "text": "Deep"}]},
        {"predefined": "copy"}]})
    m = made["rid"]
    E.check(isinstance(m, int) and made["id"], "new answers a rid and an id", made)
    items = value(world, "plugin:menu|items", {"rid": m})
    E.equal([(i["id"], i["kind"], i["text"]) for i in items],
            [("greet", "normal", "Hello"), ("toggle", "check", "Toggle"), ("pic", "icon", "Picture"),
             ("more", "submenu", "More"), (items[4]["id"], "predefined", "Copy")], "items")
    rid = dict((i["id"], i["rid"]) for i in items)
    E.equal(items[0]["accelerator"], "Ctrl+G", "the accelerator as written")
    E.equal(value(world, "plugin:menu|get", {"rid": m, "id": "toggle"})["rid"], rid["toggle"], "get")
    E.equal(value(world, "plugin:menu|get", {"rid": m, "id": "none"}), None, "get of no such id")
    E.equal(value(world, "plugin:menu|text", {"rid": rid["greet"]}), "Hello", "text")
    E.equal(value(world, "plugin:menu|set_text", {"rid": rid["greet"], "text": "Hi"}), None, "set_text")
    E.equal(value(world, "plugin:menu|text", {"rid": rid["greet"]}), "Hi", "text after set_text")
    E.equal(value(world, "plugin:menu|is_enabled", {"rid": rid["pic"]}), True, "is_enabled")
    value(world, "plugin:menu|set_enabled", {"rid": rid["pic"], "enabled": False})
    E.equal(value(world, "plugin:menu|is_enabled", {"rid": rid["pic"]}), False, "set_enabled")
    E.equal(value(world, "plugin:menu|is_checked", {"rid": rid["toggle"]}), False, "is_checked")
    value(world, "plugin:menu|set_checked", {"rid": rid["toggle"], "checked": True})
    E.equal(value(world, "plugin:menu|is_checked", {"rid": rid["toggle"]}), True, "set_checked")
    E.equal(value(world, "plugin:menu|set_accelerator", {"rid": rid["greet"], "accelerator": "Ctrl+Shift+G"}),
            None, "set_accelerator")
    E.check("invalid accelerator" in error(world, "plugin:menu|set_accelerator",
                                           {"rid": rid["greet"], "accelerator": "Hyper+Q"}),
            "a bad accelerator")
    icon2 = value(world, "plugin:image|new", {"rgba": [0, 0, 255, 255], "width": 1, "height": 1})
    E.equal(value(world, "plugin:menu|set_icon", {"rid": rid["pic"], "icon": icon2}), None, "set_icon")
    E.equal(error(world, "plugin:menu|set_icon", {"rid": rid["greet"], "icon": icon2}),
            "`set_icon` does not apply to a normal item", "set_icon of a normal item")
    E.equal(error(world, "plugin:menu|is_checked", {"rid": rid["greet"]}),
            "`is_checked` does not apply to a normal item", "is_checked of a normal item")

    late = value(world, "plugin:menu|new", {"kind": "normal", "id": "late", "text": "Late"})
    E.equal(value(world, "plugin:menu|append", {"rid": m, "items": [late["rid"]]}), None, "append")
    E.equal(value(world, "plugin:menu|prepend", {"rid": m, "items": {"id": "first", "text": "First"}}),
            None, "prepend")
    E.equal(value(world, "plugin:menu|insert", {"rid": m, "items": [{"id": "mid", "text": "Mid"}],
                                                "position": 2}), None, "insert")
    E.equal([i["id"] for i in value(world, "plugin:menu|items", {"rid": m})][:4],
            ["first", "greet", "mid", "toggle"], "prepend and insert place their items")
    E.equal(value(world, "plugin:menu|remove", {"rid": m, "item": late["rid"]}), None, "remove")
    E.equal(value(world, "plugin:menu|remove_at", {"rid": m, "position": 2})["id"], "mid", "remove_at")
    E.equal(value(world, "plugin:menu|remove_at", {"rid": m, "position": 0})["id"], "first",
            "remove_at of the first")
    E.equal([i["id"] for i in value(world, "plugin:menu|items", {"rid": m})][:3],
            ["greet", "toggle", "pic"], "after the removals")
    E.check("out of range" in error(world, "plugin:menu|insert",
                                    {"rid": m, "items": [late["rid"]], "position": 99}),
            "insert out of range")
    E.check("out of range" in error(world, "plugin:menu|remove_at", {"rid": m, "position": 99}),
            "remove_at out of range")
    E.equal(error(world, "plugin:menu|remove", {"rid": m, "item": late["rid"]}),
            "the item is not in this menu", "remove of an item not held")
    E.equal(error(world, "plugin:menu|append", {"rid": m, "items": [m]}),
            "a menu cannot be an item; use a submenu", "a menu into a menu")
    E.equal(error(world, "plugin:menu|append", {"rid": rid["more"], "items": [rid["more"]]}),
            "a submenu cannot hold itself", "a submenu into itself")
    E.equal(error(world, "plugin:menu|items", {"rid": 987654}), "resource id not found",
            "an unknown rid")
    E.equal(error(world, "plugin:menu|set_as_windows_menu_for_nsapp", {"rid": m}),
            "`set_as_windows_menu_for_nsapp` is available on macOS only", "windows menu for nsapp")
    E.equal(error(world, "plugin:menu|set_as_help_menu_for_nsapp", {"rid": m}),
            "`set_as_help_menu_for_nsapp` is available on macOS only", "help menu for nsapp")

    # A description nested a hundred thousand levels deep is refused at once (the call is
    # timed for the log only), and the agent answers the next call.
    deep = E.resolved(world.ask("main", "script", code=DEEP_MENU_BODY, args={"levels": 100000}),
                      "the deep menu body")
    print("a 100,000-level menu body answered in %.0f ms" % deep["ms"])
    E.equal((deep["status"], json.loads(deep["text"])),
            (200, {"ok": False, "error": "invalid args `args` for command `plugin:menu|new`: "
                                         "nested deeper than 128 levels"}),
            "a body nested too deep")
    E.check(isinstance(value(world, "plugin:menu|new", {"items": [{"text": "After"}]})["rid"], int),
            "the next menu is made")
    agent.require_alive()

    # A window menu bar sits above the web view: the view moves down and shrinks by its height.
    before_pos = value(world, "plugin:webview|webview_position")
    before_size = value(world, "plugin:webview|webview_size")
    E.equal(value(world, "plugin:menu|set_as_window_menu", {"rid": m}), None, "set_as_window_menu")
    H.wait_until("the web view below a menu bar",
                 lambda: value(world, "plugin:webview|webview_position")["y"] > 0, 30)
    pos = value(world, "plugin:webview|webview_position")
    size = value(world, "plugin:webview|webview_size")
    E.equal(before_pos, {"x": 0, "y": 0}, "no bar before")
    E.equal(size["height"], before_size["height"] - pos["y"], "the view gave the bar its height")
    page = E.resolved(world.ask("main", "script", code="return innerHeight;"), "innerHeight")
    E.equal(page, size["height"], "the page's viewport is the smaller view")

    # A context menu over the window: a mapped pop-up menu window, dismissed with Escape.
    before = mapped_popups(world.display)
    E.equal(value(world, "plugin:menu|popup", {"rid": m, "at": {"x": 20, "y": 30}}), None, "popup")
    shown = H.wait_until("a mapped pop-up menu window",
                         lambda: [w for w in mapped_popups(world.display) if w not in before], 30)
    menu_win = max(shown, key=lambda w: w[1] * w[2])
    E.check(menu_win[1] > 20 and menu_win[2] > 20, "the pop-up menu has a size", shown)
    xdotool("key", "Escape")
    H.wait_until("the pop-up menu dismissed",
                 lambda: not [w for w in mapped_popups(world.display) if w[0] == menu_win[0]], 30)
    # Opened again, the keyboard activates its first item: the page gets the item's event.
    value(world, "plugin:menu|popup", {"rid": m, "at": {"x": 20, "y": 30}})
    H.wait_until("the pop-up menu again",
                 lambda: [w for w in mapped_popups(world.display) if w not in before], 30)
    xdotool("key", "Down")
    xdotool("key", "Return")
    got = E.wait_events(world, "main", "menu-item-activated", 1)
    E.equal(got[0]["payload"], {"id": "greet", "rid": rid["greet"]}, "the pop-up item's event")
    # The window's bar makes the accelerator a key of the window.
    H.wait_until("the pop-up menu gone",
                 lambda: not [w for w in mapped_popups(world.display) if w not in before], 30)
    desktop.focus(wid)
    xdotool("key", "ctrl+shift+g")
    got = E.wait_events(world, "main", "menu-item-activated", 2)
    E.equal(got[1]["payload"]["id"], "greet", "the accelerator activates its item")

    # A second page (a pop-up window) owns none of it and hears none of its events.
    E.equal(world.ask("main", "open", url=E.APP + "/page.html?client=popup0",
                      features="width=400,height=300"), {"opened": True}, "a pop-up window")
    world.hello("popup0")
    E.resolved(world.ask("popup0", "listen", event="menu-item-activated"), "listen in the pop-up")
    for command, a in (("items", {"rid": m}), ("set_text", {"rid": rid["greet"], "text": "x"}),
                       ("popup", {"rid": m})):
        E.equal(error(world, "plugin:menu|" + command, a, client="popup0"),
                "resource id not found", "the pop-up page cannot %s the main page's menu" % command)
    # Its own menu pops up over its own window, and its item's event reaches it alone.
    own_menu = value(world, "plugin:menu|new", {"items": [{"id": "mine", "text": "Mine"}]},
                     client="popup0")
    seen = mapped_popups(world.display)
    E.equal(value(world, "plugin:menu|popup", {"rid": own_menu["rid"]}, client="popup0"), None,
            "popup from the pop-up page")
    H.wait_until("the pop-up page's context menu",
                 lambda: [w for w in mapped_popups(world.display) if w not in seen], 30)
    xdotool("key", "Down")
    xdotool("key", "Return")
    got = E.wait_events(world, "popup0", "menu-item-activated", 1)
    mine = value(world, "plugin:menu|items", {"rid": own_menu["rid"]}, client="popup0")[0]["rid"]
    E.equal(got[0]["payload"], {"id": "mine", "rid": mine},
            "the pop-up page's item event reaches it")
    E.equal(len(E.events_named(world, "main", "menu-item-activated")), 2,
            "and not the main page")

    # A page tray icon shows the menu over dbusmenu; a click is the item's event.
    first = len(host.registrations())
    tray = value(world, "plugin:tray|new", {"id": "menu-tray", "menu": m})
    H.wait_until("the page tray item to register", lambda: len(host.registrations()) > first, 60)
    dest = host.item()
    path, tree = H.wait_until("the page menu over dbusmenu",
                              lambda: (lambda r: r if len(r[1]) >= 5 else None)(layout_of(host, dest)), 30)
    E.equal([(label, kind) for _, label, kind, _, _, _ in tree],
            [("Hi", "standard"), ("Toggle", "standard"), ("Picture", "standard"),
             ("More", "standard"), ("Copy", "standard")], "the tray menu's items in order")
    E.equal(tree[1][5], 1, "the check item is checked over dbusmenu")
    E.equal(tree[2][4], False, "the disabled item is disabled over dbusmenu")
    E.equal([(label, kind) for _, label, kind, _, _, _ in tree[3][3]],
            [(None, "separator"), ("Deep", "standard")], "the submenu's items")
    host.call(dest[0], path, "com.canonical.dbusmenu", "Event",
              ("(isvu)", (tree[1][0], "clicked", E.GLib.Variant("i", 0), 0)), None)
    got = E.wait_events(world, "main", "menu-item-activated", 3)
    E.equal(got[2]["payload"], {"id": "toggle", "rid": rid["toggle"], "checked": False},
            "the tray click is the check item's event, with its new state")
    E.equal(value(world, "plugin:menu|is_checked", {"rid": rid["toggle"]}), False,
            "the click changed the model")
    # A change of state updates the items in place: the host keeps its ids.
    ids = [n for n, _, _, _, _, _ in tree]
    path, tree = H.wait_until("the check item unchecked over dbusmenu", lambda: (
        lambda r: r if r[1][1][5] == 0 else None)(layout_of(host, dest)), 30)
    E.equal([n for n, _, _, _, _, _ in tree], ids, "the dbusmenu ids stay")
    deep = [n for n, label, _, _, _, _ in tree[3][3] if label == "Deep"][0]
    host.call(dest[0], path, "com.canonical.dbusmenu", "Event",
              ("(isvu)", (deep, "clicked", E.GLib.Variant("i", 0), 0)), None)
    got = E.wait_events(world, "main", "menu-item-activated", 4)
    E.equal(got[3]["payload"]["id"], "deep", "a submenu item's event")
    time.sleep(1)
    E.equal([e["payload"]["id"] for e in E.events_named(world, "popup0", "menu-item-activated")],
            ["mine"], "the other page hears none of the main page's events")
    value(world, "plugin:menu|set_text", {"rid": rid["greet"], "text": "Renamed"})
    H.wait_until("the change over dbusmenu", lambda: layout_of(host, dest)[1][0][1] == "Renamed", 30)
    E.equal(value(world, "plugin:tray|set_menu", {"rid": tray["rid"], "menu": None}), None,
            "set_menu null")
    H.wait_until("an empty tray menu", lambda: layout_of(host, dest)[1] == [], 30)
    E.equal(value(world, "plugin:tray|set_menu", {"rid": tray["rid"], "menu": m}), None,
            "set_menu with the menu")
    H.wait_until("the menu back", lambda: len(layout_of(host, dest)[1]) == 5, 30)
    E.equal(error(world, "plugin:tray|set_menu", {"rid": tray["rid"], "menu": rid["more"]}),
            "`set_menu` takes a menu, not a submenu item", "set_menu of a submenu")
    own_tree = layout_of(host, own_dest)[1]
    E.equal([label for _, label, _, _, _, _ in own_tree], ["Show App", "Quit"],
            "the agent's own tray menu is untouched")

    # The default menu, as every window's bar; the main window keeps its own.
    default = value(world, "plugin:menu|create_default")
    E.equal([(i["id"], i["text"]) for i in value(world, "plugin:menu|items", {"rid": default["rid"]})],
            [("file", "File"), ("edit", "Edit"), ("view", "View"), ("window", "Window")],
            "create_default")
    E.equal(value(world, "plugin:webview|webview_position", {"label": "auth-popup-0"}),
            {"x": 0, "y": 0}, "the pop-up window has no bar yet")
    E.equal(value(world, "plugin:menu|set_as_app_menu", {"rid": default["rid"]}), None,
            "set_as_app_menu")
    H.wait_until("the pop-up window's bar", lambda: value(
        world, "plugin:webview|webview_position", {"label": "auth-popup-0"})["y"] > 0, 30)
    E.equal(value(world, "plugin:webview|webview_position"), pos, "main keeps its own bar")

    # Closing the menu takes it down: the tray menu empties, and main shows the app menu.
    E.equal(value(world, "plugin:resources|close", {"rid": m}), None, "close the menu")
    H.wait_until("the tray menu gone with the menu", lambda: layout_of(host, dest)[1] == [], 30)
    E.equal(value(world, "plugin:webview|webview_position")["y"], pos["y"],
            "main shows the app menu's bar in place of its own")

    # A predefined item does its own work and sends no event.
    events = len(E.events_named(world, "main", "menu-item-activated"))
    small = value(world, "plugin:menu|new", {"items": [{"predefined": "minimize"}]})
    value(world, "plugin:tray|set_menu", {"rid": tray["rid"], "menu": small["rid"]})
    path, tree = H.wait_until("the Minimize item", lambda: (
        lambda r: r if [t[1] for t in r[1]] == ["Minimize"] else None)(layout_of(host, dest)), 30)
    host.call(dest[0], path, "com.canonical.dbusmenu", "Event",
              ("(isvu)", (tree[0][0], "clicked", E.GLib.Variant("i", 0), 0)), None)
    H.wait_until("the main window asked to iconify", lambda: wid in desktop.iconify_requests, 30)
    time.sleep(0.5)
    E.equal(len(E.events_named(world, "main", "menu-item-activated")), events,
            "no event for a predefined item")

    value(world, "plugin:resources|close", {"rid": default["rid"]})
    H.wait_until("no bar once no menu is left",
                 lambda: value(world, "plugin:webview|webview_position")["y"] == 0, 30)
    agent.require_alive()


def main():
    global H, E
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--agent", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--harness", default=os.path.join(HERE, "..", "e2e"))
    args = parser.parse_args()
    H, E = load_harness(os.path.abspath(args.harness))
    if not os.access(args.agent, os.X_OK):
        H.skip("no agent program at %s" % args.agent)
    args.agent = os.path.abspath(args.agent)
    H.enter_namespaces()
    return E.run_group(args.group, GROUPS[args.group], args)


if __name__ == "__main__":
    sys.exit(main())
