"""X11 helpers for the desktop tests: top-level windows of a process, their titles and
geometry, icons, the close request a window manager would send, input focus, the iconify
requests sent to the root window (there is no window manager on the test display),
screenshots."""

import threading

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent


class Desktop:
    def __init__(self, name):
        self.d = xdisplay.Display(name)
        self.root = self.d.screen().root
        self.atom = lambda n: self.d.intern_atom(n)
        self.iconify_requests = []  # window ids with a WM_CHANGE_STATE(IconicState) request
        self._watch = xdisplay.Display(name)
        threading.Thread(target=self._watch_root, daemon=True).start()

    def _watch_root(self):
        # Requests a window manager would receive; with none running they reach every client
        # that listens on the root window.
        root = self._watch.screen().root
        change_state = self._watch.intern_atom("WM_CHANGE_STATE")
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._watch.sync()
        while True:
            try:
                ev = self._watch.next_event()
            except Exception:
                return  # the display ended with the test
            if ev.type == X.ClientMessage and ev.client_type == change_state:
                if ev.data[1][0] == 3:  # IconicState
                    self.iconify_requests.append(ev.window.id)

    def _prop(self, win, name, kind):
        try:
            p = win.get_full_property(self.atom(name), kind)
        except xerror.XError:
            return None
        return p.value if p else None

    def title(self, wid):
        win = self.d.create_resource_object("window", wid)
        value = self._prop(win, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is None:
            value = self._prop(win, "WM_NAME", Xatom.STRING)
        if value is None:
            return None
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else value

    def windows(self, pid=None):
        """Top-level windows with a title (GTK's own helper windows have none)."""
        out = []
        for win in self.root.query_tree().children:
            try:
                attrs = win.get_attributes()
                if attrs.win_class != X.InputOutput:
                    continue
                if pid is not None:
                    owner = self._prop(win, "_NET_WM_PID", Xatom.CARDINAL)
                    if not owner or owner[0] != pid:
                        continue
                t = self.title(win.id)
                if t is None:
                    continue
                g = win.get_geometry()
                out.append({"id": win.id, "title": t, "mapped": attrs.map_state == X.IsViewable,
                            "x": g.x, "y": g.y, "width": g.width, "height": g.height})
            except xerror.XError:
                continue  # gone meanwhile
        return out

    def pid_of(self, wid):
        """_NET_WM_PID of the window, or None."""
        value = self._prop(self.d.create_resource_object("window", wid), "_NET_WM_PID",
                           Xatom.CARDINAL)
        return value[0] if value is not None and len(value) else None

    def wm_class(self, wid):
        """WM_CLASS as (instance, class), or None."""
        win = self.d.create_resource_object("window", wid)
        value = self._prop(win, "WM_CLASS", Xatom.STRING)
        if value is None:
            return None
        parts = (value if isinstance(value, bytes) else value.encode()).split(b"\0")
        return tuple(p.decode("utf-8", "replace") for p in parts[:2])

    def icon_sizes(self, wid):
        """The (width, height) of each picture in _NET_WM_ICON; [] without one."""
        win = self.d.create_resource_object("window", wid)
        value = self._prop(win, "_NET_WM_ICON", Xatom.CARDINAL)
        values = list(value) if value is not None else []
        sizes = []
        while len(values) >= 2:
            width, height = values[0], values[1]
            sizes.append((width, height))
            values = values[2 + width * height:]
        return sizes

    def transient_for(self, wid):
        win = self.d.create_resource_object("window", wid)
        value = self._prop(win, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return value[0] if value is not None and len(value) else None

    def selection_owner(self, name):
        """The window that owns the selection, or None."""
        owner = self.d.get_selection_owner(self.atom(name))
        return owner.id if owner not in (None, X.NONE) and owner.id else None

    def docked_icons(self, pid):
        """The process's XEmbed clients (windows with _XEMBED_INFO) that are embedded: their
        parent is another client's window, not the root."""
        found, todo = [], [self.root]
        while todo:
            try:
                children = todo.pop().query_tree().children
            except xerror.XError:
                continue
            for win in children:
                todo.append(win)
                try:
                    if self._prop(win, "_XEMBED_INFO", self.atom("_XEMBED_INFO")) is None:
                        continue
                    owner = self._prop(win, "_NET_WM_PID", Xatom.CARDINAL)
                    if owner and owner[0] == pid and win.query_tree().parent.id != self.root.id:
                        found.append(win.id)
                except xerror.XError:
                    continue
        return found

    def exists(self, wid):
        try:
            self.d.create_resource_object("window", wid).get_attributes()
            return True
        except xerror.BadWindow:
            return False

    def request_close(self, wid):
        """WM_DELETE_WINDOW, as a window manager sends it for the close button."""
        win = self.d.create_resource_object("window", wid)
        ev = xevent.ClientMessage(window=win, client_type=self.atom("WM_PROTOCOLS"),
                                  data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=X.NoEventMask)
        self.d.sync()

    def focused_toplevel(self):
        focus = self.d.get_input_focus().focus
        if not hasattr(focus, "id"):
            return None
        win = focus
        while True:
            tree = win.query_tree()
            if tree.parent is None or tree.parent.id == self.root.id:
                return win.id
            win = tree.parent

    def focus(self, wid):
        self.d.create_resource_object("window", wid).set_input_focus(X.RevertToParent,
                                                                     X.CurrentTime)
        self.d.sync()


def screenshot(display_name, wid, path):
    """Saves what the window shows as a PNG (GdkPixbuf reads the window's pixels)."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11
    gdisplay = Gdk.Display.open(display_name)
    gwin = GdkX11.X11Window.foreign_new_for_display(gdisplay, wid)
    pixbuf = Gdk.pixbuf_get_from_window(gwin, 0, 0, gwin.get_width(), gwin.get_height())
    if pixbuf is None:
        raise RuntimeError("window %#x gave no pixels" % wid)
    pixbuf.savev(path, "png", [], [])
    return path
