#!/usr/bin/python3
"""End-to-end tests of the real agent binary in a private world (see hermetic.py).

Usage: run_e2e.py GROUP --agent PATH [--reference PATH] --out DIR
Each GROUP is one CTest entry; it starts its own world and its own agent. Exit 0 on success,
1 on failure, 77 when the machine does not permit the namespaces."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback

from gi.repository import Gio, GLib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hermetic  # noqa: E402
from hermetic import APP_HOST, FOREIGN_HOST, Failure, log, wait_until  # noqa: E402

APP = "https://%s" % APP_HOST
FOREIGN = "https://%s" % FOREIGN_HOST
MAIN_URL = APP + "/?desktop=1"
TO_FILE = APP + "/to-file"  # redirects to a file: address
MAIN_TITLE = "Quarvel Telemetry"
PRODUCT_NAME = "QVL Telemetry Agent"
# Entries of the XDG folders that the libraries under the agent keep for every program of the
# user, and the test's own fixtures.
FOREIGN_ENTRIES = {"data": set(), "cache": {"mesa_shader_cache", "fontconfig"}, "state": set(),
                   "config": {"user-dirs.dirs", "gtk-3.0", "dconf"}, "runtime": {"dconf"}}
AGENT_UA = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 QVL-Desktop-Agent")
FOLDER_PICKER = "Select iRacing Telemetry Directory"
FILE_PICKER = "Select .ibt file to import"
WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_watcher.py")

GROUPS = {}
WORLDS = {}  # group -> how its world differs from the usual one


def group(fn=None, **world):
    def add(fn):
        name = fn.__name__.replace("_", "-")
        GROUPS[name], WORLDS[name] = fn, world
        return fn
    return add(fn) if fn else add


FAILED = []


def check(condition, what, detail=None):
    """Records a failed expectation and goes on, so one run shows every fault of its group;
    a step that cannot go on (a timeout, a missing window) raises Failure instead."""
    if not condition:
        FAILED.append(what)
        log("FAIL:", what + ("" if detail is None else ": %s" % json.dumps(detail, default=str)))
        return False
    log("ok:", what)
    return True


def equal(actual, expected, what):
    check(actual == expected, what, {"expected": expected, "actual": actual})


def resolved(answer, what):
    if not (isinstance(answer, dict) and answer.get("ok") is True):
        raise Failure("%s does not resolve: %s" % (what, json.dumps(answer)))
    return answer.get("value")


def rejected(answer, what):
    if not (isinstance(answer, dict) and answer.get("ok") is False):
        raise Failure("%s does not reject: %s" % (what, json.dumps(answer)))
    return answer["error"]


class Agent:
    """The agent process in the world, its windows and its tray item."""

    def __init__(self, world, desktop, path, name="agent", **spawn):
        self.world, self.desktop, self.name = world, desktop, name
        self.proc = world.spawn([path], name, **spawn)

    def alive(self):
        return self.proc.poll() is None

    def windows(self, title=None):
        found = self.desktop.windows(self.proc.pid)
        return [w for w in found if title is None or w["title"] == title]

    def window(self, title, mapped=True, timeout=60):
        def find():
            for w in self.windows(title):
                if mapped is None or w["mapped"] == mapped:
                    return w
            return None
        return wait_until("a %swindow titled %r" % ("mapped " if mapped else "", title), find,
                          timeout)

    def main_window(self, mapped=True):
        return self.window(MAIN_TITLE, mapped)

    def require_alive(self):
        if not self.alive():
            raise Failure("the agent ended with %s; stderr:\n%s" % (
                self.proc.returncode, self.world.stderr_of(self.name)))


def start_agent(world, desktop, args, **spawn):
    """Starts an agent and waits for its page's hello (a new one, when agents ran before)."""
    seen = world.hello_count("main")
    agent = Agent(world, desktop, args.agent, **spawn)
    try:
        world.hello("main", timeout=90, after=seen)
    except Failure:
        agent.require_alive()
        raise
    return agent


def pick(world, desktop, agent, title, typed):
    """Drives the GTK file dialog titled title: types a path into its location entry and
    confirms, or cancels when typed is None."""
    dialog = agent.window(title)
    desktop.focus(dialog["id"])
    wait_until("the dialog to take the keyboard focus",
               lambda: desktop.focused_toplevel() == dialog["id"], 30)
    time.sleep(1)  # the dialog's widgets finish realizing
    if typed is None:
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True)
    else:
        subprocess.run(["xdotool", "type", "--delay", "30", typed], check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    return dialog


# ---------------------------------------------------------------------------------------------


@group
def harness(world, args, desktop):
    """The private world itself, proven with the reference program and no agent: the name
    resolves inside the namespace, the test CA is trusted, the page runs and reports."""
    # It stays 5 s after the load, so the page's own requests are not cut short.
    proc = world.spawn([args.reference, MAIN_URL, "5"], "reference")
    hello = world.hello("main", timeout=90)
    equal(hello["href"], MAIN_URL, "the reference loaded the app page through the private world")
    check(not hello["hasBridge"], "a page outside the agent has no bridge")
    check(not hello["flag"]["defined"], "a page outside the agent has no flag")
    equal(proc.wait(60), 0, "the reference program ends after the load")
    check(world.state.beacons, "the page's load beacon reached the server")


class Tray:
    """A notification-area host on the session bus and the client side of the item's menu."""

    def __init__(self, world, hold=False):
        """hold: the host answers the item's registration only when answer() says so."""
        self.world = world
        self.lines = []
        self.proc = subprocess.Popen(["/usr/bin/python3", WATCHER] + (["--hold"] if hold else []),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(world.outdir, "watcher.stderr"),
                                                 "a"), text=True, env=dict(os.environ))
        world.procs.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until("the tray host to own its name",
                   lambda: any("owned" in line for line in self.lines), 30)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            world.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(json.loads(line))

    def answer(self):
        self.proc.stdin.write("answer\n")
        self.proc.stdin.flush()

    def registrations(self):
        return [line for line in self.lines if "service" in line]

    def item(self, timeout=60):
        reg = wait_until("the agent's tray item to register", lambda: self.registrations(),
                         timeout)[-1]
        service = reg["service"]
        if service.startswith("/"):
            return reg["sender"], service
        return service, "/StatusNotifierItem"

    def call(self, dest, path, iface, method, params, reply):
        return self.bus.call_sync(dest, path, iface, method,
                                  GLib.Variant(params[0], params[1]) if params else None,
                                  GLib.VariantType.new(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 20000, None).unpack()

    def item_property(self, name):
        dest, path = self.item()
        try:
            return self.call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                             ("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")[0]
        except GLib.Error:
            return None

    def menu(self):
        """The visible items of the tray menu, in order: [(id, label)]."""
        dest, _ = self.item()
        menu_path = self.item_property("Menu")
        _, layout = self.call(dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                              ("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = []
        for child in layout[2]:
            number, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") == "standard":
                items.append((number, props.get("label")))
        return items

    def quit(self):
        """Clicks Quit; the agent may end before it answers the click."""
        try:
            self.click("Quit")
        except GLib.Error as error:
            if "NoReply" not in str(error):
                raise

    def click(self, label):
        dest, _ = self.item()
        menu_path = self.item_property("Menu")
        number = dict((lab, n) for n, lab in self.menu())[label]
        self.call(dest, menu_path, "com.canonical.dbusmenu", "Event",
                  ("(isvu)", (number, "clicked", GLib.Variant("i", 0), 0)), None)


def wait_events(world, client, name, count, timeout=30):
    def enough():
        got = [e for e in world.ask(client, "events") if e.get("event") == name]
        return got if len(got) >= count else None
    return wait_until("%d %r event(s) in %s" % (count, name, client), enough, timeout, 0.2)


def events_named(world, client, name):
    return [e for e in world.ask(client, "events") if e.get("event") == name]


def invoke(world, command, args=None, client="main", timeout=60):
    return world.ask(client, "invoke", timeout, command=command, args=args or {})


def start_watcher(world, path, what):
    """start_watcher, again while the machine's shared inotify instances run out (128 per
    user, shared with every other job of root): that is the machine's state, not the agent's."""
    deadline = time.monotonic() + 120
    while True:
        answer = invoke(world, "start_watcher", {"path": path})
        busy = "Too many open files" in json.dumps(answer)
        if not busy or time.monotonic() > deadline:
            return resolved(answer, what)
        log("inotify instances exhausted by other jobs; trying start_watcher again")
        time.sleep(2)


def write_file(path, data=b"", age_days=None):
    with open(path, "wb") as f:
        f.write(data)
    if age_days is not None:
        t = time.time() - age_days * 86400
        os.utime(path, (t, t))


@group
def commands(world, args, desktop):
    """All ten commands from the real page, with their events and the real dialogs."""
    tel = world.telemetry
    write_file(os.path.join(tel, "old.ibt"), b"o" * 10, age_days=60)
    write_file(os.path.join(tel, "fresh.ibt"), b"f" * 20)
    write_file(os.path.join(tel, "notes.txt"), b"n")
    agent = start_agent(world, desktop, args)

    equal(resolved(invoke(world, "get_telemetry_dir"), "get_telemetry_dir"), tel,
          "get_telemetry_dir names the fixture's telemetry folder")
    listing = resolved(invoke(world, "list_ibt_files", {"path": tel}), "list_ibt_files")
    equal(sorted((e["name"], e["size"], e["path"]) for e in listing),
          [("fresh.ibt", 20, os.path.join(tel, "fresh.ibt")),
           ("old.ibt", 10, os.path.join(tel, "old.ibt"))], "list_ibt_files lists the .ibt files")
    equal([list(e) for e in listing][0], ["path", "name", "size", "modified_epoch"],
          "a listed entry's members")

    calls = []
    for i in range(40):
        calls += [["get_telemetry_dir", {}], ["check_iracing_telemetry", {}],
                  ["list_ibt_files", {"path": tel}], ["no_such_%d" % i, {}]]
    answers = world.ask("main", "burst", calls=calls)
    expected = []
    for i in range(40):
        expected += [{"ok": True, "value": tel}, {"ok": True, "value": False},
                     {"ok": True, "value": listing}, {"ok": False,
                                                      "error": "Command no_such_%d not found" % i}]
    equal(answers, expected, "160 calls in flight at once, at-once and task commands mixed, "
          "each answered once with its own answer")

    for name in ("ibt-created", "upload-progress"):
        check(isinstance(resolved(world.ask("main", "listen", event=name), "listen " + name),
                         int), "listen %s gives a listener id" % name)
    equal(resolved(invoke(world, "stop_watcher"), "stop_watcher before a start"), None,
          "stop_watcher with no watch running answers null")
    equal(start_watcher(world, tel, "start_watcher"), None, "start_watcher answers null")
    created = os.path.join(tel, "session 2.ibt")
    write_file(created, b"i" * 3000)
    write_file(os.path.join(tel, "ignored.txt"), b"t")
    got = wait_events(world, "main", "ibt-created", 1)
    equal(got[0]["payload"], {"path": created, "name": "session 2.ibt"},
          "ibt-created names the file the test created")
    time.sleep(1.5)
    equal(len(events_named(world, "main", "ibt-created")), 1,
          "one ibt-created for one new .ibt file, none for another extension")

    cookie = world.ask("main", "probe")["cookie"]
    check(cookie == world.state.cookie, "the page holds the server's cookie", cookie)
    equal(resolved(invoke(world, "upload_ibt_file", {"path": created,
                                                     "endpoint": APP + "/upload",
                                                     "cookie": cookie}), "upload_ibt_file"),
          None, "upload_ibt_file answers null")
    progress = wait_events(world, "main", "upload-progress", 3)
    equal([e["payload"] for e in progress],
          [{"name": "session 2.ibt", "progress": p} for p in (10, 50, 100)],
          "upload-progress 10, 50, 100 with the file's name")
    equal(len(world.state.uploads), 1, "the upload reached the server once")
    upload = world.state.uploads[0]
    equal(upload["headers"].get("cookie"), cookie, "the upload carries the page's cookie")
    check(b"i" * 3000 in upload["body"] and b'filename="session 2.ibt"' in upload["body"],
          "the upload carries the file's bytes and name")

    ini = os.path.join(world.documents, "iRacing", "app.ini")
    with open(ini) as f:
        original = f.read()
    equal(resolved(invoke(world, "check_iracing_telemetry"), "check"), False,
          "check_iracing_telemetry: off in the fixture")
    equal(resolved(invoke(world, "enable_iracing_telemetry"), "enable"), None,
          "enable_iracing_telemetry answers null")
    equal(resolved(invoke(world, "check_iracing_telemetry"), "check again"), True,
          "check_iracing_telemetry: on after the switch")
    with open(ini + ".bak") as f:
        equal(f.read(), original, "app.ini.bak holds the file as it was")

    # Under Proton the simulator writes into its prefix's Documents folder, here in a second
    # Steam library that the native root's libraryfolders.vdf lists.
    library = os.path.join(world.tmp, "Steam Library")
    prefix = os.path.join(library, "steamapps", "compatdata", "266410", "pfx", "drive_c",
                          "users", "steamuser", "Documents")
    os.makedirs(os.path.join(prefix, "iRacing", "telemetry"))
    prefix_ini = os.path.join(prefix, "iRacing", "app.ini")
    with open(prefix_ini, "w") as f:
        f.write("[irsdk]\nIrsdkLog=0\n")
    steam = os.path.join(world.home, ".local", "share", "Steam")
    os.makedirs(os.path.join(steam, "steamapps"))
    with open(os.path.join(steam, "steamapps", "libraryfolders.vdf"), "w") as f:
        f.write('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n'
                '\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' % (steam, library))
    equal(resolved(invoke(world, "get_telemetry_dir"), "get_telemetry_dir under Proton"),
          os.path.join(prefix, "iRacing", "telemetry"),
          "get_telemetry_dir names the Proton prefix's telemetry folder")
    equal([resolved(invoke(world, c), c) for c in ("check_iracing_telemetry",
                                                  "enable_iracing_telemetry",
                                                  "check_iracing_telemetry")],
          [False, None, True], "the app.ini commands use the prefix's app.ini")
    with open(prefix_ini) as f:
        equal(f.read(), "[irsdk]\nIrsdkLog=1\n", "the prefix's app.ini is switched on")
    shutil.rmtree(steam)
    equal(resolved(invoke(world, "get_telemetry_dir"), "get_telemetry_dir without Steam"), tel,
          "without Steam the XDG Documents folder is used again")

    equal(resolved(invoke(world, "prune_old_telemetry", {"path": tel, "maxAgeDays": 30}),
                   "prune"), 1, "prune_old_telemetry deletes the one old file")
    check(not os.path.exists(os.path.join(tel, "old.ibt")) and
          os.path.exists(os.path.join(tel, "fresh.ibt")), "the old file is gone, the fresh stays")

    equal(resolved(invoke(world, "stop_watcher"), "stop_watcher"), None, "stop_watcher")
    write_file(os.path.join(tel, "after stop.ibt"), b"s")
    time.sleep(1.5)
    equal(len(events_named(world, "main", "ibt-created")), 1, "no ibt-created after the stop")

    ping = resolved(world.ask("main", "listen", event="e2e-ping"), "listen e2e-ping")
    resolved(world.ask("main", "emit", event="e2e-ping", payload={"n": 1}), "emit")
    resolved(world.ask("main", "emitTo", target="main", event="e2e-ping", payload={"n": 2}),
             "emitTo main")
    equal([e["payload"] for e in wait_events(world, "main", "e2e-ping", 2)],
          [{"n": 1}, {"n": 2}], "the page's own emit and emitTo reach its listener")
    resolved(world.ask("main", "unlisten", event="e2e-ping", id=ping), "unlisten")
    resolved(world.ask("main", "emit", event="e2e-ping", payload={"n": 3}), "emit after unlisten")
    time.sleep(1)
    equal(len(events_named(world, "main", "e2e-ping")), 2, "no event after unlisten")

    chosen = os.path.join(world.documents, "Chosen folder")
    os.makedirs(chosen)
    job = world.send("main", "invoke", command="pick_telemetry_dir", args={})
    dialog = pick(world, desktop, agent, FOLDER_PICKER, chosen)
    equal(desktop.transient_for(dialog["id"]), agent.main_window()["id"],
          "the dialog belongs to the main window")
    equal(resolved(world.result(job), "pick_telemetry_dir"), chosen,
          "pick_telemetry_dir answers the folder chosen in the dialog")
    job = world.send("main", "invoke", command="pick_telemetry_dir", args={})
    dialog = agent.window(FOLDER_PICKER)
    main = agent.main_window()
    desktop.focus(main["id"])
    wait_until("the main window to take the keyboard focus",
               lambda: desktop.focused_toplevel() == main["id"], 30)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "k"], check=True)
    # A corner of the main window, clear of the dialog centred on it.
    subprocess.run(["xdotool", "mousemove", "--window", str(main["id"]), "20", "20",
                    "click", "1"], check=True)
    try:
        wait_until("the key and the click to reach the page", lambda: len(
            world.ask("main", "inputs")) >= 2, 15, 0.3)
    except Failure:
        pass
    equal(world.ask("main", "inputs"), ["key k", "click 0"],
          "while a picker is open the main window takes keys and clicks")
    check(desktop.exists(dialog["id"]), "the picker stays open meanwhile")
    pick(world, desktop, agent, FOLDER_PICKER, None)
    equal(resolved(world.result(job), "pick_telemetry_dir cancelled"), None,
          "a cancelled folder dialog answers null")
    fresh = os.path.join(tel, "fresh.ibt")
    job = world.send("main", "invoke", command="pick_ibt_file", args={})
    pick(world, desktop, agent, FILE_PICKER, fresh)
    equal(resolved(world.result(job), "pick_ibt_file"), {"path": fresh, "name": "fresh.ibt"},
          "pick_ibt_file answers the file chosen in the dialog")
    job = world.send("main", "invoke", command="pick_ibt_file", args={})
    pick(world, desktop, agent, FILE_PICKER, None)
    equal(rejected(world.result(job), "pick_ibt_file cancelled"), "No file selected",
          "a cancelled file dialog rejects")
    agent.require_alive()


@group
def identity(world, args, desktop):
    """The flag and the User-Agent: main top frame only."""
    agent = start_agent(world, desktop, args)
    hello = world.hello("main")
    flag = hello["flag"]
    equal(flag["descriptor"], {"value": True, "writable": False, "enumerable": False,
                               "configurable": False},
          "the flag is true, not writable, not enumerable, not configurable")
    check(flag["writeThrew"] and flag["deleted"] is False and
          flag["afterWriteAndDelete"] is True and not flag["inKeys"],
          "the page can neither overwrite nor delete the flag", flag)
    check(hello["ua"].endswith("QVL-Desktop-Agent"), "navigator.userAgent ends with the mark",
          hello["ua"])
    main_requests = world.state.requests_where(
        lambda r: r["host"] == APP_HOST and r["query"].get("client", "main") == "main")
    check(main_requests and all(r["headers"].get("user-agent") == AGENT_UA
                                for r in main_requests),
          "every request of the main window carries the agent's User-Agent (%d seen)"
          % len(main_requests), [r["headers"].get("user-agent") for r in main_requests][:3])
    equal(len(AGENT_UA), 143, "the User-Agent's length")

    equal(world.ask("main", "frame", url=APP + "/page.html?client=frame-same"), {"loaded": True},
          "a same-host child frame loads")
    frame = world.hello("frame-same")
    check(not frame["flag"]["defined"] and not frame["top"],
          "a child frame of the main window has no flag", frame["flag"])
    check(frame["hasBridge"], "the child frame has the bridge")
    equal(resolved(invoke(world, "get_telemetry_dir", client="frame-same"), "frame call"),
          world.telemetry, "a same-host child frame may call the agent")
    world.ask("main", "navigate", url=APP + "/?desktop=1&again=1")
    again = world.hello("main", after=1)
    equal(again["flag"]["descriptor"]["value"] if again["flag"]["descriptor"] else None, True,
          "the flag is defined again in the next document of the main window")
    agent.require_alive()


# Makes a dedicated worker that calls get_telemetry_dir over the scheme and answers what it got.
WORKER_CALL = """
const source = `onmessage = async () => {
  try {
    const r = await fetch('agent-ipc://localhost/get_telemetry_dir', {method: 'POST', body: '{}'});
    postMessage({status: r.status, answer: JSON.parse(await r.text() || 'null')});
  } catch (e) { postMessage({fetchError: String(e)}); }
};`;
const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
const w = new Worker(url);
return await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage(0); });
"""


@group
def refusals(world, args, desktop):
    """Calls the agent refuses, and what a foreign page in the main window gets."""
    agent = start_agent(world, desktop, args)
    equal(world.ask("main", "frame", url=FOREIGN + "/page.html?client=frame-foreign"),
          {"loaded": True}, "a child frame of another host loads")
    world.hello("frame-foreign")
    for command in ("get_telemetry_dir", "plugin:event|listen"):
        args_ = {"event": "ibt-created", "handler": 1} if command.startswith("plugin") else {}
        equal(rejected(invoke(world, command, args_, client="frame-foreign"), command),
              "Command %s not allowed by ACL" % command,
              "a child frame of another host calling %s" % command)
    for name in ("no_such_command", "Stop_watcher", "stop_watcher "):
        equal(rejected(invoke(world, name), name), "Command %s not found" % name,
              "an unknown name %r" % name)
    # The data channel is admitted from any frame, but nothing serves it: its body is not read.
    answer = world.ask("frame-foreign", "raw", command="plugin:data-channel|fetch", method="POST",
                       body='{"a":')
    equal(json.loads(answer.get("text") or "{}"),
          {"ok": False, "error": "Command plugin:data-channel|fetch not found"},
          "a foreign frame's data-channel call is not read")
    # A body over 64 MiB is refused, JSON or raw bytes, and the next call is served.
    over = resolved(world.ask("main", "script", 120, code="""
        const errors = [];
        for (const a of [{path: 'x'.repeat(64 * 1024 * 1024)}, new Uint8Array(64 * 1024 * 1024 + 1)]) {
          try { await bridge.invoke('list_ibt_files', a); errors.push(null); }
          catch (e) { errors.push(e); }
        }
        return errors;"""), "over-limit bodies")
    equal(over, ["invalid args `args` for command `list_ibt_files`: the body is larger than 64 MiB"]
          * 2, "bodies over the limit are refused")
    resolved(invoke(world, "get_telemetry_dir"), "the call after them")
    error = rejected(invoke(world, "prune_old_telemetry", {"path": world.telemetry,
                                                           "maxAgeDays": -1}), "bad maxAgeDays")
    check(isinstance(error, str) and
          error.startswith("invalid args `maxAgeDays` for command `prune_old_telemetry`"),
          "a bad argument gets the invalid-args text", error)
    error = rejected(invoke(world, "start_watcher", {}), "start_watcher without path")
    check(error.startswith("invalid args `path` for command `start_watcher`"),
          "a missing argument gets the invalid-args text", error)

    ini = os.path.join(world.documents, "iRacing", "app.ini")
    with open(ini) as f:
        before = f.read()
    answer = world.ask("main", "raw", command="enable_iracing_telemetry", method="GET")
    check("fetchError" in answer or answer.get("status") != 200 or
          not json.loads(answer.get("text") or "{}").get("ok"),
          "a GET of a command is not answered as a call", answer)
    time.sleep(1)
    with open(ini) as f:
        equal(f.read(), before, "a GET runs nothing: app.ini unchanged")
    check(not os.path.exists(ini + ".bak"), "a GET runs nothing: no backup made")

    # A pop-up showing a page of another host may not upload.
    equal(world.ask("main", "open", url=FOREIGN + "/page.html?client=popup-foreign",
                    features="width=400,height=300"), {"opened": True}, "a foreign pop-up opens")
    world.hello("popup-foreign")
    sample = os.path.join(world.telemetry, "sample.ibt")
    write_file(sample, b"s" * 100)
    equal(rejected(invoke(world, "upload_ibt_file", {"path": sample,
                                                     "endpoint": APP + "/upload"},
                          client="popup-foreign"), "foreign pop-up upload"),
          "Command upload_ibt_file not allowed by ACL", "a foreign pop-up's upload is refused")
    equal(len(world.state.uploads), 0, "nothing was uploaded")

    # A dedicated worker belongs to its page: its calls are the page's own.
    worker = resolved(world.ask("main", "script", code=WORKER_CALL), "a worker's call")
    equal(worker, {"status": 200, "answer": {"ok": True, "value": world.telemetry}},
          "a dedicated worker of the app page is admitted")

    # The main window navigated to a foreign page: its calls are refused and the agent's
    # events do not reach it.
    resolved(world.ask("main", "listen", event="ibt-created"), "listen on the app page")
    start_watcher(world, world.telemetry, "start_watcher")
    world.ask("main", "navigate", url=FOREIGN + "/page.html?client=foreign-main")
    check(world.hello("foreign-main")["top"], "the foreign page is the main window's document")
    equal(rejected(invoke(world, "get_telemetry_dir", client="foreign-main"), "foreign call"),
          "Command get_telemetry_dir not allowed by ACL", "the foreign page's agent command")
    equal(rejected(world.ask("foreign-main", "listen", event="ibt-created"), "foreign listen"),
          "Command plugin:event|listen not allowed by ACL", "the foreign page's listen")
    write_file(os.path.join(world.telemetry, "while foreign.ibt"), b"w")
    time.sleep(2)
    equal(world.ask("foreign-main", "events"), [], "the foreign page receives no events")
    agent.require_alive()


@group
def popups(world, args, desktop):
    """Authentication pop-ups from window.open."""
    agent = start_agent(world, desktop, args)
    main_win = agent.main_window()
    time.sleep(1)
    hermetic_shot(world, desktop, main_win, "main-window.png")
    asks = [("popup0", "Sign in A", "left=100,top=120,width=500,height=400"),
            ("popup1", "Sign in B", "left=640,top=200,width=420,height=360")]
    for client, title, features in asks:
        url = APP + "/page.html?client=%s&hold=%s&title=%s" % (client, client,
                                                               title.replace(" ", "%20"))
        equal(world.ask("main", "open", url=url, features=features), {"opened": True},
              "window.open for %s gives a window" % client)
    wins = wait_until("two pop-up windows titled Authentication",
                      lambda: (lambda w: w if len(w) == 2 else None)(
                          agent.windows("Authentication")), 60)
    check(len({w["id"] for w in wins}) == 2,
          "both pop-ups are titled Authentication before their pages load")
    for client, _, _ in asks:
        world.state.gate(client).set()
    for (client, title, features), geometry in zip(asks, [(100, 120, 500, 400),
                                                          (640, 200, 420, 360)]):
        hello = world.hello(client)
        win = agent.window(title)
        equal((win["x"], win["y"], win["width"], win["height"]), geometry,
              "%s at the position and size the page asked for" % client)
        check(not hello["flag"]["defined"], "no flag in %s" % client, hello["flag"])
        check(not hello["ua"].endswith("QVL-Desktop-Agent"), "%s keeps WebKit's own UA" % client,
              hello["ua"])
        page_requests = world.state.requests_where(
            lambda r, c=client: r["path"] == "/page.html" and r["query"].get("client") == c)
        check(page_requests and all(r["headers"].get("user-agent") != AGENT_UA
                                    for r in page_requests),
              "the server sees no agent User-Agent from %s" % client)
        check(world.state.cookie in (page_requests[0]["headers"].get("cookie") or ""),
              "the opener's cookie reaches the server in %s's request" % client,
              page_requests[0]["headers"].get("cookie"))
        check(hello["hasBridge"], "%s has the bridge" % client)
    popup0 = agent.window("Sign in A")
    time.sleep(1.5)  # painted
    hermetic_shot(world, desktop, popup0, "popup.png")

    world.ask("popup0", "title", title="Step two")
    agent.window("Step two")
    check(True, "the pop-up's title follows its page's title")
    equal(resolved(invoke(world, "get_telemetry_dir", client="popup1"), "pop-up call"),
          world.telemetry, "a pop-up of the app host may call the agent")

    for client in ("popup0", "popup1"):
        resolved(world.ask(client, "listen", event="e2e-hello"), "listen in " + client)
    resolved(world.ask("main", "emitTo", target="auth-popup-1", event="e2e-hello",
                       payload={"to": 1}), "emitTo auth-popup-1")
    equal([e["payload"] for e in wait_events(world, "popup1", "e2e-hello", 1)], [{"to": 1}],
          "the second pop-up is labelled auth-popup-1")
    equal(events_named(world, "popup0", "e2e-hello"), [], "emitTo reaches no other pop-up")

    before = world.ask("popup0", "probe")["ticks"]
    desktop.request_close(popup0["id"])
    wait_until("the closed pop-up to be hidden",
               lambda: not [w for w in agent.windows("Step two") if w["mapped"]], 30)
    check(desktop.exists(popup0["id"]), "the closed pop-up is hidden, not destroyed")
    time.sleep(1)
    after = world.ask("popup0", "probe")["ticks"]
    check(after > before, "the hidden pop-up's page keeps running", [before, after])
    check(agent.main_window()["mapped"], "the main window stays shown")
    agent.require_alive()


def hermetic_shot(world, desktop, win, name):
    import xwin
    path = xwin.screenshot(world.display, win["id"], os.path.join(world.outdir, name))
    log("screenshot:", path)


@group
def tray(world, args, desktop):
    """Close hides; the tray menu over D-Bus shows the page again; Quit ends at once."""
    host = Tray(world)
    agent = start_agent(world, desktop, args)
    host.item()
    equal([label for _, label in host.menu()], ["Show App", "Quit"],
          "the tray menu: Show App above Quit, nothing else")
    check(not host.item_property("ToolTip"), "the tray item has no tooltip")
    name, theme_path = host.item_property("IconName"), host.item_property("IconThemePath")
    icon = name if os.path.isabs(name or "") else os.path.join(theme_path or "", name + ".png")
    check(os.path.isfile(icon) and icon.startswith(
              os.path.join(world.runtime, args.identifier, "tray-")),
          "the tray image is a file in the agent's folder of XDG_RUNTIME_DIR", [name, theme_path])
    # No title of the agent's own: the item's name is the application name, the product's.
    equal(host.item_property("Title"), PRODUCT_NAME, "the tray item is titled by the product")
    check(not host.item_property("XAyatanaLabel"), "no label beside the tray icon")
    if os.path.isfile(icon):
        equal(os.stat(os.path.dirname(icon)).st_mode & 0o777, 0o700,
              "the tray image's folder is private")
        with open(icon, "rb") as f:
            head = f.read(24)
        equal((head[:8], int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")),
              (b"\x89PNG\r\n\x1a\n", 32, 32), "the tray image is the 32x32 window icon as PNG")
    main_win = agent.main_window()
    equal(desktop.wm_class(main_win["id"]), (args.identifier, args.identifier),
          "the main window's WM class is the identifier, as the desktop entry says")
    token = world.hello("main")["token"]

    desktop.request_close(main_win["id"])
    wait_until("the main window to be hidden", lambda: not agent.main_window(None)["mapped"], 30)
    time.sleep(1)
    check(agent.alive() and desktop.exists(main_win["id"]),
          "after a close the process and the window live on, hidden")
    equal(world.ask("main", "probe")["token"], token, "the hidden page keeps running")
    equal(len(host.menu()), 2, "the tray item stays")

    host.click("Show App")
    shown = agent.main_window()
    equal(shown["id"], main_win["id"], "Show App brings the same window back")
    wait_until("the main window to take the focus",
               lambda: desktop.focused_toplevel() == shown["id"], 30)
    probe = wait_until("the page to report focus",
                       lambda: (lambda p: p if p["hasFocus"] else None)(
                           world.ask("main", "probe")), 30, 0.3)
    equal(probe["token"], token, "the same page, its state kept, focused")
    equal(world.hello_count("main"), 1, "the page was not loaded again")

    job = world.send("main", "invoke", command="pick_ibt_file", args={})
    agent.window(FILE_PICKER)
    started = time.monotonic()
    host.quit()
    code = agent.proc.wait(20)
    spent = time.monotonic() - started
    log("Quit to exit: %.3f s" % spent)
    equal(code, 0, "Quit with a dialog open ends the process with 0 (after %.2f s)" % spent)
    del job
    check_own_folders(world, args)


def check_own_folders(world, args):
    """Everything the agent wrote into the user's XDG folders is in its identifier's folders:
    nothing is named after the program, and nothing of its own lies elsewhere."""
    program = os.path.basename(args.agent)
    bases = {name: os.path.join(world.home, *parts) for name, parts in (
        ("data", (".local", "share")), ("cache", (".cache",)), ("state", (".local", "state")),
        ("config", (".config",)))}
    bases["runtime"] = world.runtime
    found = {}
    for name, base in bases.items():
        found[name] = sorted(os.listdir(base)) if os.path.isdir(base) else []
    log("XDG folders after the run: %s" % json.dumps(found))
    named = [os.path.join(root, entry) for root, dirs, files in os.walk(world.home)
             for entry in dirs + files if program in entry]
    equal(named, [], "nothing in the home folder is named after the program")
    check(args.identifier in found["data"] and args.identifier in found["state"],
          "the web view's data and the log are in the identifier's folders", found)
    for name, entries in found.items():
        strays = [e for e in entries if e != args.identifier and e not in FOREIGN_ENTRIES[name]]
        equal(strays, [], "the agent keeps nothing of its own in %s but its identifier's folder"
              % name)


def private_tree(folder):
    """The entries below folder (itself included) that others may reach: [(path, mode)]."""
    loose = []
    for root, dirs, files in os.walk(folder):
        for path, want in [(root, 0o700)] + [(os.path.join(root, f), 0o600) for f in files]:
            mode = os.lstat(path).st_mode & 0o777
            if mode != want:
                loose.append((os.path.relpath(path, folder), oct(mode)))
    return loose


@group
def persistence(world, args, desktop):
    """What the web application stores outlives Quit: the next run sends its persistent cookie
    and finds its local storage, but not the cookie that was for the session only. The website
    data and the cache are the user's alone (folders 0700, files 0600)."""
    host = Tray(world)
    agent = start_agent(world, desktop, args)
    kept = os.urandom(6).hex()
    stored = resolved(world.ask("main", "script", code="""
        const r = await fetch('/login', {method: 'POST'});
        localStorage.setItem('kept', args.kept);
        return {status: r.status, cookie: document.cookie};""", args={"kept": kept}),
                      "the login")
    check(world.state.login_cookie in stored["cookie"].split("; "),
          "the login's cookie is set in the first run", stored)
    host.quit()
    equal(agent.proc.wait(30), 0, "Quit ends the first run")
    world.state.wait_polls_over("main")

    seen = len(world.state.requests)
    agent = Agent(world, desktop, args.agent, name="agent-again")
    try:
        world.hello("main", timeout=90, after=1)
    except Failure:
        agent.require_alive()
        raise
    first = [r for r in world.state.requests[seen:] if r["path"] == "/"][0]
    cookies = (first["headers"].get("cookie") or "").split("; ")
    check(world.state.login_cookie in cookies,
          "the next run's first request carries the persistent cookie", cookies)
    check(world.state.cookie not in cookies,
          "the session-only cookie of the first run is not sent again", cookies)
    equal(resolved(world.ask("main", "script", code="return localStorage.getItem('kept');"),
                   "local storage"), kept, "local storage keeps what the first run stored")

    data = os.path.join(world.home, ".local", "share", args.identifier)
    cache = os.path.join(world.home, ".cache", args.identifier)
    for name, folder, entry in (("data", data, "cookies.sqlite"),
                                ("data", data, "hsts-storage.sqlite"),
                                ("cache", cache, "WebKitCache")):
        check(os.path.exists(os.path.join(folder, entry)),
              "%s is in the %s folder" % (entry, name), sorted(os.listdir(folder)))
    for name, folder in (("data", data), ("cache", cache)):
        equal(private_tree(folder), [], "every folder of the %s folder is 0700, every file 0600"
              % name)
    host.quit()
    equal(agent.proc.wait(30), 0, "Quit ends the next run")
    check_own_folders(world, args)


def agent_log(world, args):
    path = os.path.join(world.home, ".local", "state", args.identifier, "logs", "agent.log")
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as f:
        return f.read().splitlines()


@group(serve=False)
def offline(world, args, desktop):
    """The app's server does not answer at start: agent.log names the host and the error, the
    main window shows the agent's own page, whose Retry button (it has the focus: Return)
    tries again; once the server answers and the network comes back (a default route appears,
    which GLib's netlink monitor reports), the app page loads by itself. The page is of an
    origin of its own: the app's pages cannot reach into it."""
    # The netlink monitor sees this namespace's routes; another (NetworkManager's, over the
    # system bus) would report the machine's network instead.
    agent = Agent(world, desktop, args.agent,
                  env_overrides={"GIO_USE_NETWORK_MONITOR": "netlink"})
    failed = "window `main` cannot load %s: " % APP_HOST

    def failures():
        agent.require_alive()
        return [line for line in agent_log(world, args) if failed in line]

    first = wait_until("the failed load in agent.log", failures, 90, 0.2)
    check(first[0].endswith("Connection refused"), "the log line names the host and the error",
          first)
    main_win = agent.main_window()

    # Return presses Retry once the page has the focus; each press is one more failed load.
    desktop.focus(main_win["id"])
    wait_until("the main window to take the focus",
               lambda: desktop.focused_toplevel() == main_win["id"], 30)
    deadline = time.monotonic() + 90
    while len(failures()) < 2:
        if time.monotonic() > deadline:
            raise Failure("Retry did not load the address again: %r" % failures())
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
        try:
            wait_until("Retry to fail again", lambda: len(failures()) >= 2, 5, 0.2)
        except Failure:
            pass
    check(True, "Retry loads the failed address again")
    time.sleep(1)
    hermetic_shot(world, desktop, main_win, "offline.png")

    world.serve()
    time.sleep(2)
    equal(world.hello_count("main"), 0, "with the server back but no network change nothing "
          "loads by itself")
    hermetic.run(["ip", "route", "add", "default", "dev", "v0"])
    hello = world.hello("main", timeout=90)
    equal(hello["href"], MAIN_URL, "the app page loads by itself when the network comes back")
    check(any("the network changed: window `main` loads %s again" % APP_HOST in line
              for line in agent_log(world, args)), "the log says why it loaded again")
    check(hello["hasBridge"] and resolved(invoke(world, "get_telemetry_dir"), "a call") ==
          world.telemetry, "the app page calls the agent as usual")

    # Another program's scheme fails in WebKit's policy ("The URL can't be shown"): the app's
    # document stays and answers, no outage is logged, and a network change loads nothing.
    token, logged = hello["token"], len(agent_log(world, args))
    stay = ("location.href = args.url; await new Promise((r) => setTimeout(r, 1000));"
            "return window.agentBridge.invoke('get_telemetry_dir');")
    for url in ("mailto:someone@%s" % APP_HOST, "tel:+4912345", "steam://run/266410"):
        try:
            answer = world.ask("main", "script", timeout=30, code=stay, args={"url": url})
        except Failure as failure:
            answer = str(failure)
        equal(answer, {"ok": True, "value": world.telemetry},
              "after a navigation to %s the app's document stays and answers" % url)
    hermetic.run(["ip", "route", "del", "default", "dev", "v0"])
    hermetic.run(["ip", "route", "add", "default", "dev", "v0"])
    time.sleep(3)  # the monitor reports the change
    equal(world.ask("main", "probe", timeout=30)["token"], token,
          "after a network change the app's document is still the same")
    equal(agent_log(world, args)[logged:], [],
          "agent.log has no outage and no load again for another program's scheme")

    # The app's own pages cannot reach into the page: a pop-up of the app host, holding the
    # main window as its opener, sees a document of another origin there.
    equal(world.ask("main", "open", url=APP + "/page.html?client=popup0",
                    features="width=400,height=300"), {"opened": True}, "a pop-up opens")
    world.hello("popup0")
    # An address of the app's own origin fails: the page must not be of that origin.
    seen = len(failures())
    world.ask("main", "navigate", url=APP + "/drop")
    wait_until("the dropped load in agent.log", lambda: len(failures()) > seen, 60, 0.2)
    # Until the page replaces it, the opener still shows the app page.
    reach = """
        for (let i = 0; i < 300; i++) {
          try {
            if (window.opener.document.title.startsWith('Cannot reach')) {
              return {reached: true,
                      value: await window.opener.agentBridge.invoke('get_telemetry_dir')};
            }
          } catch (e) {
            if (e.name === 'SecurityError') return {reached: false, error: e.name};
            return {thrown: String(e)};
          }
          await new Promise((r) => setTimeout(r, 100));
        }
        return {reached: null};"""
    equal(resolved(world.ask("popup0", "script", code=reach), "reaching into the page"),
          {"reached": False, "error": "SecurityError"},
          "the app's pop-up cannot reach the page in the main window or call through it")

    # The server's certificate does not name localhost: no way past it, the page says why.
    world.send("popup0", "script", code="window.opener.location.href = args.url; return 1;",
              args={"url": "https://localhost/?desktop=1"})
    tls = wait_until("the certificate failure in agent.log", lambda: [
        line for line in agent_log(world, args) if "window `main` cannot load localhost: " in line],
        60, 0.2)
    check(tls[0].endswith("The certificate is for another name."),
          "a certificate for another name fails the load with the reason", tls)
    equal(world.state.requests_where(lambda r: r["host"] == "localhost"), [],
          "nothing is asked of a server whose certificate is not accepted")
    agent.require_alive()


def eventually(what, condition, timeout=30):
    """Whether the condition comes true in time; a check, not a step that must succeed."""
    try:
        wait_until(what, condition, timeout)
        return True
    except Failure as failure:
        log(str(failure))
        return False


BROUGHT_BACK = "the main window is shown again"


def brought_back(world, args):
    """agent.log's records of a main window shown because the tray icon's last host went."""
    return [line for line in agent_log(world, args) if BROUGHT_BACK in line]


def main_mapped(agent):
    """Whether the agent runs with its main window hidden (False) or shown (True); None when it
    has ended or has no main window."""
    found = agent.windows(MAIN_TITLE) if agent.alive() else []
    return any(w["mapped"] for w in found) if found else None


def hidden(agent):
    return eventually("the main window to be hidden", lambda: main_mapped(agent) is False)


def shown_again(agent):
    return eventually("the hidden main window to come back", lambda: main_mapped(agent))


def web_processes(pid):
    """The web processes under the agent pid, as this pid namespace numbers them."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:  # ended meanwhile
            continue
        name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:]
        children.setdefault(int(rest.split()[1]), []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            todo.append(child)
            if name.startswith("WebKitWebProces"):  # the kernel keeps 15 characters
                found.append(child)
    return found


@group
def web_process(world, args, desktop):
    """The one web process of the main window and its pop-ups ends (killed by its pid, or by
    WebKit for a window sent to a file: address, here by a server's redirect): agent.log says
    why, once, and every window loads again and answers. A process that dies at every load is
    not loaded again without end: the main window shows the agent's page, whose Retry loads
    the app again."""
    agent = start_agent(world, desktop, args)
    main_win = agent.main_window()
    ended = "the web process ended (it crashed): "

    def endings():
        agent.require_alive()
        return [line for line in agent_log(world, args) if ended in line]

    def comes_back(client, seen, what):
        hello = world.hello(client, timeout=90, after=seen)
        check(hello["href"].startswith(APP + "/"), "%s: %s loads its page again" % (what, client),
              hello["href"])
        equal(resolved(invoke(world, "get_telemetry_dir", client=client), client + "'s call"),
              world.telemetry, "%s: %s answers a command" % (what, client))
        return hello

    seen = world.hello_count("main")
    for pid in wait_until("the agent's web process", lambda: web_processes(agent.proc.pid), 60):
        os.kill(pid, signal.SIGKILL)
    equal(comes_back("main", seen, "killed by its pid")["href"], MAIN_URL,
          "the main window loads its configured address")
    lines = wait_until("the ending in agent.log", endings, 30, 0.2)
    check(len(lines) == 1 and lines[0].endswith(ended + "window `main` loads again"),
          "agent.log says once why the web process ended and what the window does", lines)

    # The app page itself, then a pop-up of the app host through opener.location, sends the
    # main window to a file: address.
    # Neither waits for the answer, which the process may take with it.
    seen = world.hello_count("main")
    world.send("main", "navigate", url=TO_FILE)
    comes_back("main", seen, "main sent to file:")
    equal(world.ask("main", "open", url=APP + "/page.html?client=popup0",
                    features="width=400,height=300"), {"opened": True}, "a pop-up opens")
    world.hello("popup0")
    seen, seen_popup, logged = world.hello_count("main"), world.hello_count("popup0"), len(endings())
    world.send("popup0", "script",
              code="setTimeout(() => { window.opener.location.href = args.url; }, 100); return 1;",
              args={"url": TO_FILE})
    comes_back("main", seen, "main sent to file: by a pop-up")
    comes_back("popup0", seen_popup, "main sent to file: by a pop-up")
    lines = wait_until("the pop-up's ending in agent.log",
                       lambda: endings()[logged:] or None, 30, 0.2)
    check(len(lines) == 1 and "window `main` loads again" in lines[0] and
          "window `auth-popup-0` loads again" in lines[0],
          "one line names both windows that load again", lines)

    # Killed at every load: after a few loads again the main window stops, with the page. A
    # process is killed only once its pages said hello: WebKit aborts the agent when one dies
    # before it has told its pid.
    clients = {"main": "main", "auth-popup-0": "popup0"}
    stopped = "window `main` is not loaded again after "
    kills = 0
    while True:
        if kills > 10:
            raise Failure("the main window is loaded again without end: %r" % endings())
        seen = {client: world.hello_count(client) for client in clients.values()}
        logged = len(endings())
        for pid in web_processes(agent.proc.pid):
            os.kill(pid, signal.SIGKILL)
        kills += 1
        line = wait_until("the ending in agent.log", lambda: endings()[logged:] or None,
                          30, 0.2)[0]
        for label, client in clients.items():
            if "window `%s` loads again" % label in line:
                world.hello(client, timeout=90, after=seen[client])
        if stopped in line:
            break
    check(True, "a process killed at every load stops being loaded again (%d kills)" % kills)
    seen = world.hello_count("main")
    time.sleep(3)
    equal(world.hello_count("main"), seen, "nothing loads the app page by itself once stopped")
    hermetic_shot(world, desktop, main_win, "stopped.png")
    # Return presses the page's focused Retry button once the page is there.
    desktop.focus(main_win["id"])
    wait_until("the main window to take the focus",
               lambda: desktop.focused_toplevel() == main_win["id"], 30)
    deadline = time.monotonic() + 90
    while world.hello_count("main") == seen:
        if time.monotonic() > deadline:
            raise Failure("Retry on the agent's page does not load the app page")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
        try:
            world.hello("main", timeout=5, after=seen)
        except Failure:
            pass
    comes_back("main", seen, "Retry on the agent's page")
    agent.require_alive()


@group
def no_tray_host(world, args, desktop):
    """With no notification-area host a close of the main window quits; while a host shows the
    tray icon it hides, also before the host has answered the item; a host that goes while the
    main window is hidden brings the window back."""
    agent = start_agent(world, desktop, args)
    desktop.request_close(agent.main_window()["id"])
    equal(agent.proc.wait(30), 0, "with no tray host a close of the main window ends with 0")
    equal(temporary_folders(world, args), [], "and leaves no temporary folder")

    host = Tray(world)
    agent = start_agent(world, desktop, args, name="agent-hosted")

    def host_seen(name="agent-hosted"):
        # The agent's log says how the tray icon's host came and went; the last word counts.
        text = world.stdout_of(name)
        return text.rfind("the tray icon is shown") > text.rfind("no notification-area host")
    host.item()
    wait_until("the agent to see the tray host", host_seen, 30)
    main_win = agent.main_window()
    desktop.request_close(main_win["id"])
    check(hidden(agent), "a close hides the main window while a tray host is there")
    time.sleep(1)
    agent.require_alive()
    hermetic.stop(host.proc)
    check(shown_again(agent), "when the tray host goes while the main window is hidden, the window is shown")
    check(eventually("the record of it in agent.log", lambda: brought_back(world, args)),
          "agent.log says why the window came back")
    time.sleep(1)
    equal(len(brought_back(world, args)), 1, "one record for the one loss")
    desktop.request_close(main_win["id"])
    equal(agent.proc.wait(30), 0, "once the host has gone a close ends with 0")

    # A host that comes after the start and has not answered the item yet is a host all the
    # same: its watcher is there and says a host shows items.
    agent = start_agent(world, desktop, args, name="agent-late")
    main_win = agent.main_window()
    wait_until("the agent to log the missing host",
               lambda: "no notification-area host" in world.stdout_of("agent-late"), 30)
    host = Tray(world, hold=True)
    host.item()
    desktop.request_close(main_win["id"])
    if check(hidden(agent), "a close hides the main window before the host has answered"):
        host.answer()
        wait_until("the agent to see the answered host", lambda: host_seen("agent-late"), 30)
        host.click("Show App")
        agent.main_window()
    hermetic.stop(host.proc)
    desktop.request_close(main_win["id"])
    equal(agent.proc.wait(30), 0, "once the late host has gone a close ends with 0")


@group
def system_tray(world, args, desktop):
    """An X11 system tray (XEmbed) with no StatusNotifierWatcher: the indicator library docks
    an icon there, which is a host, so a close hides; when the tray goes while the main window
    is hidden, the window comes back."""
    tray = world.spawn(["trayer"], "trayer")
    wait_until("the system tray to own its selection",
               lambda: desktop.selection_owner("_NET_SYSTEM_TRAY_S0"), 30)
    agent = start_agent(world, desktop, args)
    main_win = agent.main_window()
    wait_until("the agent's icon to dock in the system tray",
               lambda: desktop.docked_icons(agent.proc.pid), 60)
    desktop.request_close(main_win["id"])
    check(hidden(agent), "a close hides the main window while its icon is docked")
    time.sleep(1)
    check(agent.alive(), "the agent lives on")
    if agent.alive():
        hermetic.stop(tray)
        check(shown_again(agent), "when the system tray goes while the main window is hidden, the window is shown")
        check(eventually("the record of it in agent.log", lambda: brought_back(world, args)),
              "agent.log says why the window came back")
        desktop.request_close(main_win["id"])
        equal(agent.proc.wait(30), 0, "with the system tray gone a close ends with 0")


def temporary_folders(world, args, tmpdir=None, pid=None):
    """The agent's temporary folders (tray images, update packages) in XDG_RUNTIME_DIR and in
    the temporary folder, or those of one process: their names record its pid."""
    places = [(os.path.join(world.runtime, args.identifier), "tray-")]
    if tmpdir:
        places += [(tmpdir, args.identifier + "-tray-"), (tmpdir, args.identifier + "-update-")]
    found = []
    for folder, prefix in places:
        if os.path.isdir(folder):
            found += [os.path.join(folder, e) for e in sorted(os.listdir(folder))
                      if e.startswith(prefix) and (pid is None or (".%d." % pid) in e)]
    return found


@group
def lifecycle(world, args, desktop):
    """Stop signals end the agent as Quit does and leave no temporary folder; a start removes
    what a killed agent left and keeps a running one's; starting twice makes two agents;
    process|restart leaves nothing of the old process; the main window carries the icon."""
    tmpdir = os.path.join(world.tmp, "tmp")
    os.makedirs(tmpdir)
    env = {"TMPDIR": tmpdir}
    look_alike = os.path.join(tmpdir, args.identifier + "-tray-not-an-agents")
    os.makedirs(look_alike, mode=0o700)

    # Without a runtime folder the tray image goes to the temporary folder.
    killed = start_agent(world, desktop, args, name="agent-killed", env_overrides=env,
                         drop=("XDG_RUNTIME_DIR",))
    killed.main_window()
    left = temporary_folders(world, args, tmpdir, killed.proc.pid)
    check(len(left) == 1 and os.path.basename(left[0]).startswith(args.identifier + "-tray-"),
          "the agent's tray image folder in the temporary folder", left)
    killed.proc.kill()
    killed.proc.wait(30)
    check(all(os.path.isdir(f) for f in left), "a killed agent leaves its folder behind")

    first = start_agent(world, desktop, args, name="agent-first", env_overrides=env)
    first_win = first.main_window()
    check(not any(os.path.exists(f) for f in left), "a start removes a dead agent's folder", left)
    check(os.path.isdir(look_alike), "and keeps a look-alike that is not an agent's")
    mine = temporary_folders(world, args, tmpdir, first.proc.pid)
    check(len(mine) == 1 and mine[0].startswith(os.path.join(world.runtime, args.identifier)),
          "the running agent's tray image folder is in XDG_RUNTIME_DIR", mine)
    sizes = desktop.icon_sizes(first_win["id"])
    check((32, 32) in sizes, "the main window carries the 32x32 icon (_NET_WM_ICON)", sizes)

    second = start_agent(world, desktop, args, name="agent-second", env_overrides=env)
    second_win = second.main_window()
    check(first.alive() and second.alive() and first_win["id"] != second_win["id"],
          "a second start makes a second agent with a window of its own")
    check(all(os.path.isdir(f) for f in mine), "a start keeps a running agent's folder", mine)

    for agent, sig in ((first, signal.SIGTERM), (second, signal.SIGINT)):
        own = temporary_folders(world, args, tmpdir, agent.proc.pid)
        agent.proc.send_signal(sig)
        equal(agent.proc.wait(30), 0, "%s ends the agent with 0" % sig.name)
        check(own and not any(os.path.exists(f) for f in own),
              "%s leaves no folder of the agent's" % sig.name, own)

    world.state.wait_polls_over("main")  # the ended agents' pages take no job with them
    old = start_agent(world, desktop, args, name="agent-restarted", env_overrides=env)
    old.main_window()
    own = temporary_folders(world, args, tmpdir, old.proc.pid)
    seen = world.hello_count("main")
    world.send("main", "invoke", command="plugin:process|restart", args={})
    equal(old.proc.wait(30), 0, "process|restart ends the old process with 0")
    world.hello("main", timeout=90, after=seen)
    new_win = wait_until("the restarted agent's main window", lambda: [
        w for w in desktop.windows() if w["title"] == MAIN_TITLE and w["mapped"]], 60)[0]
    new_pid = desktop.pid_of(new_win["id"])
    check(own and not any(os.path.exists(f) for f in own),
          "process|restart leaves no folder of the old process", own)
    check(temporary_folders(world, args, tmpdir, new_pid),
          "the new process has its own tray image folder")
    # The new process is this pid namespace's orphan, so its first process reaps it.
    os.kill(new_pid, signal.SIGHUP)
    equal(os.waitstatus_to_exitcode(os.waitpid(new_pid, 0)[1]), 0, "SIGHUP ends the agent with 0")

    check(not os.path.exists(os.path.join(world.runtime, args.identifier)),
          "the application's runtime folder went with its last image")
    equal(os.listdir(tmpdir), [os.path.basename(look_alike)],
          "the temporary folder holds only what the test put there")


@group
def failed_start(world, args, desktop):
    """A start that cannot reach a display exits 101 with one line on standard error."""
    proc = world.spawn([args.agent], "agent", drop=("DISPLAY", "WAYLAND_DISPLAY"))
    code = proc.wait(60)
    equal(code, 101, "a failed start exits 101")
    lines = world.stderr_of("agent").splitlines()
    check(len(lines) == 1 and lines[0].strip(), "a failed start writes one line", lines)
    log("its line:", lines[0])


def run_group(name, scenario, args):
    """Runs one scenario in a fresh world under <out>/<name>; the exit code of the group."""
    import xwin
    outdir = os.path.join(os.path.abspath(args.out), name)
    shutil.rmtree(outdir, ignore_errors=True)
    try:
        with hermetic.World(outdir, **WORLDS.get(name, {})) as world:
            scenario(world, args, xwin.Desktop(world.display))
    except Failure as failure:
        log("FAILED:", failure)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    if FAILED:
        log("FAILED: %d expectation(s): %s" % (len(FAILED), "; ".join(FAILED)))
        return 1
    log("PASSED:", name)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--agent")
    parser.add_argument("--reference")
    parser.add_argument("--identifier", required=True, help="the build's AGENT_APP_IDENTIFIER")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    needs = ["reference"] if args.group == "harness" else ["agent"]
    for key in needs:
        path = getattr(args, key)
        if not path or not os.access(path, os.X_OK):
            hermetic.skip("no %s program at %s" % (key, path))
        setattr(args, key, os.path.abspath(path))
    hermetic.enter_namespaces()
    return run_group(args.group, GROUPS[args.group], args)


if __name__ == "__main__":
    sys.exit(main())
