#!/usr/bin/python3
"""End-to-end tests of the framework's facilities and platform plugins through the real page
bridge, on the world of tests/e2e (hermetic.py, run_e2e.py), serving this folder's webapp.

Usage: run_facilities.py GROUP --agent PATH --out DIR [--harness DIR]
Exit 0 on success, 1 on failure, 77 when the world cannot be made here."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True


def load_harness(folder):
    if not os.path.isfile(os.path.join(folder, "hermetic.py")):
        print("SKIP: no e2e harness at %s" % folder)
        sys.exit(77)
    sys.path.insert(0, folder)
    import hermetic
    import run_e2e
    hermetic.WEBAPP_DIR = os.path.join(HERE, "webapp")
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
    # The inspector's front end does not come up in the test world (its window never maps),
    # so only the answers and a page that goes on are checked here.
    E.equal(value(world, "plugin:webview|internal_toggle_devtools"), None, "devtools open")
    E.equal(value(world, "plugin:webview|internal_toggle_devtools"), None, "devtools close")
    E.equal(error(world, "plugin:webview|internal_toggle_devtools", {"label": "nope"}),
            "no web view labelled `nope`", "devtools of an unknown web view")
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
    import xwin
    outdir = os.path.join(os.path.abspath(args.out), args.group)
    shutil.rmtree(outdir, ignore_errors=True)
    try:
        with H.World(outdir) as world:
            GROUPS[args.group](world, args, xwin.Desktop(world.display))
    except H.Failure as failure:
        H.log("FAILED:", failure)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    if E.FAILED:
        H.log("FAILED: %d expectation(s): %s" % (len(E.FAILED), "; ".join(E.FAILED)))
        return 1
    H.log("PASSED:", args.group)
    return 0


if __name__ == "__main__":
    sys.exit(main())
