#pragma once
// The desktop operations of the framework as the application handle reaches them: windows by
// label, the tray and its menu, exit, and events to one window. Nothing here knows the toolkit;
// the GTK backend implements Desktop, and tests use a recording stand-in.

#include "platform/base/json.hpp"
#include "platform/base/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class AppHandle;
class Window;

// Delivers an app-wide event to every window. Implemented by the desktop backend; tests
// record the events instead.
class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Returns false when the event could not be delivered; emitters of the agent ignore it.
    virtual bool emit_all(std::string_view event, const Json& payload) = 0;
};

// RGBA pixels, rows top to bottom.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Pictures larger than this (in pixels) are refused, so a page cannot make the agent hold
// gigabytes for one call.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{8192} * 8192;

struct MenuItemRef {
    std::string id;
};

struct MenuRef {
    std::uint64_t id = 0;
};

struct TraySpec {
    MenuRef menu;
    // Called on the main thread with the chosen item's id.
    std::function<void(const AppHandle&, std::string_view item_id)> on_menu_event;
    std::optional<RgbaImage> icon;
    // Called on the main thread when the last notification-area host that showed the icon goes.
    std::function<void(const AppHandle&)> on_host_gone = {};
};

// A window's state in physical pixels (logical pixels times the scale factor).
struct WindowState {
    std::string title;
    std::int64_t inner_x = 0, inner_y = 0;  // the content area's top-left on the screen
    std::int64_t outer_x = 0, outer_y = 0;  // the frame's, decorations included
    std::int64_t inner_width = 0, inner_height = 0;
    std::int64_t outer_width = 0, outer_height = 0;
    double scale_factor = 1;
    bool focused = false, visible = false, maximized = false, minimized = false, fullscreen = false,
         decorated = true, resizable = true, always_on_top = false, closable = true,
         minimizable = true, maximizable = true, enabled = true;
    std::optional<std::string> theme;  // "light" or "dark"; none when the desktop has no say
};

struct Rect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// A monitor in physical pixels.
struct MonitorInfo {
    std::optional<std::string> name;
    Rect area;
    Rect work_area;
    double scale_factor = 1;
};

struct Point {
    double x = 0, y = 0;
};

// What a window can be told to do; the values of set_position/set_size are physical pixels.
enum class WindowActionKind {
    maximize,
    unmaximize,
    toggle_maximize,
    minimize,
    set_fullscreen,
    set_position,
    set_size,
    start_dragging,
};
struct WindowAction {
    WindowActionKind kind = WindowActionKind::maximize;
    bool flag = false;    // set_fullscreen
    double a = 0, b = 0;  // x, y or width, height
};

// A web view inside its window, in physical pixels relative to the window's content area.
struct WebviewState {
    std::string label;
    std::string window_label;
    Rect bounds;
};

// An extra tray icon as a page sets it up.
struct TrayState {
    std::optional<RgbaImage> icon;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    bool visible = true;
    bool icon_as_template = false;
    bool menu_on_left_click = true;
};

// A page menu as one place shows it: a plain tree, made afresh from the menu's model for every
// rendering, so each place builds widgets of its own.
enum class MenuEntryKind { submenu, normal, check, separator };
// What a predefined item does where it is shown; `none` delivers the activation like any item.
enum class MenuAction {
    none,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    maximize,
    fullscreen,
    close_window,
    hide
};
struct MenuAccelerator {
    bool ctrl = false, shift = false, alt = false, super = false;
    std::string key;  // an X keysym name: "s", "F5", "Return"
};
struct MenuEntryView {
    std::uint64_t key = 0;  // handed back on activation
    MenuEntryKind kind = MenuEntryKind::normal;
    MenuAction action = MenuAction::none;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<MenuAccelerator> accelerator;
    std::optional<RgbaImage> icon;
    std::vector<MenuEntryView> items;  // a submenu's
};
struct MenuView {
    std::vector<MenuEntryView> items;
};
// Called on the main thread, after the activating signal has returned, with the entry's key and,
// for a check item, its new state.
using MenuActivate = std::function<void(std::uint64_t key, std::optional<bool> checked)>;

// Where a page menu shows: a context menu over a window, one window's menu bar, the bar of every
// window (windows with a bar of their own keep it), or a page tray icon.
enum class MenuPlaceKind { popup, window_bar, app_bar, tray };
struct MenuPlace {
    MenuPlaceKind kind = MenuPlaceKind::popup;
    std::string target;  // the window label (popup, window_bar) or the tray id
    std::string window;  // tray: the window whose page the predefined items act on
    // One place is one popup, bar or tray, whatever window its items act on.
    bool operator==(const MenuPlace& other) const {
        return kind == other.kind && target == other.target;
    }
};

// A page's request for a new window, as the opener's web view hands it over.
struct NewWindowRequest {
    std::string url;
    std::string opener_webview;  // label of the requesting web view
    // The position and size the page asked for, when known at the request. A window built
    // with `opened_for` also takes those the page gives later, before it is first shown.
    std::optional<double> x = {};
    std::optional<double> y = {};
    std::optional<double> width = {};
    std::optional<double> height = {};
};

// How a new-window handler serves a request: with the window it built, or not at all.
struct NewWindowAnswer {
    std::optional<std::string> window_label;  // none: the request is refused
};

struct WindowSpec {
    std::string label;
    std::string url;  // absolute; ignored when opened_for is set (the opener navigates it)
    std::string title;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool center = false;
    bool maximized = false;
    // Replaces the web view's User-Agent for every request of this window.
    std::optional<std::string> user_agent;
    // Scripts run at document start in the top-level frame only, in this order.
    std::vector<std::string> top_frame_scripts;
    // Called on the main thread for each of the web view's new-window requests; none keeps the
    // framework's default (the request is refused).
    std::function<NewWindowAnswer(const NewWindowRequest&)> on_new_window;
    // Called on the main thread with each new document title.
    std::function<void(const Window&, std::string_view title)> on_document_title;
    // The request this window serves: its web view shares the opener's session and is shown
    // when the opener's page has set it up, at the position and size asked for.
    std::optional<NewWindowRequest> opened_for;
    // A top-level document that cannot be loaded is logged and replaced by the framework's own
    // page, which names the host and the error and offers to retry; the address is loaded
    // again by itself when the network comes back.
    bool offline_page = false;
};

enum class WindowEventKind { close_requested, focused, blurred, destroyed };

class WindowEvent {
  public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const noexcept { return kind_; }
    // For a close request: the window stays alive.
    void prevent_close() noexcept { close_prevented_ = true; }
    bool close_prevented() const noexcept { return close_prevented_; }

  private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

// The backend's operations. Every one but emit_all, emit_to, run_on_main and exit must be called on
// the main thread; the backend checks it.
class Desktop : public EventEmitter {
  public:
    // True when a window of that label exists and holds a web view.
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> show_window(std::string_view label) = 0;
    virtual Result<void> focus_window(std::string_view label) = 0;
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> minimize_window(std::string_view label) = 0;
    virtual Result<void> set_window_title(std::string_view label, std::string_view title) = 0;
    virtual Result<void> build_window(const AppHandle& app, WindowSpec spec) = 0;

    virtual Result<MenuItemRef> create_menu_item(std::string_view id, std::string_view text,
                                                 bool enabled,
                                                 std::optional<std::string> accelerator) = 0;
    virtual Result<MenuRef> create_menu(const std::vector<MenuItemRef>& items) = 0;
    virtual Result<void> build_tray(const AppHandle& app, TraySpec spec) = 0;
    // True while a notification-area host shows the tray icon or is there to show it, judged
    // from the hosts' state at the call.
    virtual bool tray_visible() const = 0;

    // Window queries and actions of the window facility. A backend without them fails each.
    virtual std::vector<std::string> window_labels() const { return {}; }
    // Placement (the positions and the frame) costs the display server round trips, so a query
    // of anything else asks without it and gets those members as zero.
    enum class StateParts { all, without_placement };
    virtual Result<WindowState> window_state(std::string_view label,
                                             StateParts parts = StateParts::all) const {
        static_cast<void>(parts);
        return fail(no_window_text(label));
    }
    virtual Result<void> window_action(std::string_view label, const WindowAction& action) {
        static_cast<void>(action);
        return fail(no_window_text(label));
    }
    // As the window's own close button: the application's handler may keep the window.
    virtual Result<void> request_close(std::string_view label) {
        return fail(no_window_text(label));
    }
    virtual std::vector<MonitorInfo> monitors() const { return {}; }
    virtual std::optional<MonitorInfo> primary_monitor() const { return std::nullopt; }
    // The monitor that holds most of the window; none when it is on no monitor.
    virtual Result<std::optional<MonitorInfo>> window_monitor(std::string_view label) const {
        return fail(no_window_text(label));
    }
    virtual Result<Point> cursor_position() const { return fail("no pointer on this desktop"); }

    // Web views: the states of all, or one by label; the developer tools of one.
    virtual std::vector<WebviewState> webviews() const { return {}; }
    virtual Result<void> toggle_devtools(std::string_view webview_label) {
        return fail("no web view labelled `" + std::string(webview_label) + "`");
    }

    // Extra tray icons by id: made on first apply, updated by later ones.
    virtual Result<void> apply_tray(std::string_view id, const TrayState& state) {
        static_cast<void>(id);
        static_cast<void>(state);
        return fail("this desktop has no tray");
    }
    virtual void remove_tray(std::string_view id) { static_cast<void>(id); }

    // Page menus. show_menu pops a popup up (at `at`, logical pixels in the window's content
    // area, or under the pointer) or sets a bar's or tray's menu, replacing the one it had;
    // refresh_menu renders a changed menu again where it is still shown; clear_menu takes it
    // down.
    virtual Result<void> show_menu(const MenuPlace& place, const MenuView& menu,
                                   MenuActivate on_activate, std::optional<Point> at) {
        static_cast<void>(place);
        static_cast<void>(menu);
        static_cast<void>(on_activate);
        static_cast<void>(at);
        return fail("this desktop shows no menus");
    }
    virtual void refresh_menu(const MenuPlace& place, const MenuView& menu) {
        static_cast<void>(place);
        static_cast<void>(menu);
    }
    virtual void clear_menu(const MenuPlace& place) { static_cast<void>(place); }

    // Decodes an encoded picture (PNG, JPEG, ICO, ...) into RGBA pixels. One of more than
    // kMaxImagePixels fails with "the image is too large" before its pixels are decoded.
    virtual Result<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) const {
        static_cast<void>(bytes);
        return fail("this desktop decodes no images");
    }

    static std::string no_window_text(std::string_view label) {
        return "no window labelled `" + std::string(label) + "`";
    }

    // Runs `work` on the main thread: at once when called there, queued to it from any other
    // thread. A desktop without a main thread of its own runs it at once. Callable from any
    // thread; for ending main-thread objects that a worker may let go of last.
    virtual void run_on_main(std::function<void()> work) { work(); }

    // Delivers an event to the listeners of the windows of that label only.
    virtual bool emit_to(std::string_view window_label, std::string_view event,
                         const Json& payload) = 0;
    // Ends the process with the code at once; nothing waits for queued work.
    [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace platform
