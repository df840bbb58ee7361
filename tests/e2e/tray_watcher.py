#!/usr/bin/python3
"""A notification-area host for tests: owns org.kde.StatusNotifierWatcher on the session bus
and prints one JSON line per registered item ({"service": ..., "sender": ...}) on stdout.

--hold: a slow host. Each registration is printed when it arrives, but answered only when a
line "answer" comes on stdin, so the item waits for the watcher's answer as long as the test
says."""

import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []
HOLD = "--hold" in sys.argv[1:]
held = []


def register(conn, path, iface, service, invocation):
    conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                     GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        items.append(service if service.startswith(":") else sender + service)
        print(json.dumps({"service": service, "sender": sender}), flush=True)
        if HOLD:
            held.append((conn, path, iface, service, invocation))
        else:
            register(conn, path, iface, service, invocation)
        return
    invocation.return_value(None)


def on_line(channel, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    if line.strip() == "answer":
        while held:
            register(*held.pop(0))
    return True


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(conn, name):
    print(json.dumps({"owned": name}), flush=True)


def on_lost(conn, name):
    print(json.dumps({"lost": name}), flush=True)
    sys.exit(1)


if HOLD:
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
