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

// Delivers an app-wide event to every window. Implemented by the desktop backend, and by
// RecordingEmitter for tests.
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

// The backend's operations. Every one but emit_all, emit_to and exit must be called on the main
// thread; the backend checks it.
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
    // True while a notification-area host shows the tray icon.
    virtual bool tray_visible() const = 0;

    // Delivers an event to the listeners of the windows of that label only.
    virtual bool emit_to(std::string_view window_label, std::string_view event,
                         const Json& payload) = 0;
    // Ends the process with the code at once; nothing waits for queued work.
    [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace platform
