#include "src/shell/shell.hpp"

#include "platform/base/fatal.hpp"
#include "platform/desktop/window_plan.hpp"
#include "platform/plugins/log/log.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace agent {

namespace {

// Numbers every pop-up of the process; never reused.
std::atomic<std::uint64_t> auth_popup_counter{0};

// A window that cannot be shown, focused or hidden means the program is broken.
[[noreturn]] void failed_operation(std::string_view what, const std::string& error) {
    platform::fatal("cannot " + std::string(what) + ": " + error);
}

void show_main_window(const platform::Window& window) {
    if (auto shown = window.show(); !shown) failed_operation("show the main window", shown.error());
    if (auto focused = window.set_focus(); !focused) {
        failed_operation("focus the main window", focused.error());
    }
}

std::string diagnostic(const std::string& error) {
    return platform::Json(error).dump(-1, ' ', false, platform::Json::error_handler_t::replace);
}

}  // namespace

platform::Result<void> setup_shell(const platform::AppHandle& app,
                                   const platform::AgentContext& context) {
    auto quit = app.create_menu_item("quit", "Quit", true, std::nullopt);
    if (!quit) return platform::fail(std::move(quit).error());
    auto show = app.create_menu_item("show", "Show App", true, std::nullopt);
    if (!show) return platform::fail(std::move(show).error());
    auto menu = app.create_menu({*show, *quit});
    if (!menu) return platform::fail(std::move(menu).error());

    platform::TraySpec tray{*menu, handle_tray_menu, std::nullopt,
                            show_main_window_without_tray_host};
    const platform::IconImage& icon = context.window_icon;
    if (icon.rgba.empty()) platform::fatal("the application's configuration has no window icon");
    tray.icon = platform::RgbaImage{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
    if (auto built = app.build_tray(std::move(tray)); !built) {
        return platform::fail(std::move(built).error());
    }

    const platform::AppHandle popup_app = app;
    const auto& windows = context.configuration.app.windows;
    if (windows.empty()) {
        platform::fatal(
            "the main window's configuration is missing from the application's "
            "configuration file");
    }
    auto spec = platform::desktop::window_spec_from_entry(windows.front(), context.configuration);
    if (!spec) return platform::fail(std::move(spec).error());
    spec->top_frame_scripts.emplace_back(kDesktopFlagScript);
    spec->user_agent = std::string(kMainUserAgent);
    spec->offline_page = true;
    spec->on_new_window = [popup_app](const platform::NewWindowRequest& request) {
        return open_auth_popup(popup_app, request);
    };
    if (auto built = app.build_window(std::move(spec).value()); !built) {
        return platform::fail(std::move(built).error());
    }
    return {};
}

void handle_tray_menu(const platform::AppHandle& app, std::string_view item_id) {
    if (item_id == "quit") app.exit(0);
    if (item_id != "show") return;
    const auto window = app.get_window("main");
    if (!window) return;
    show_main_window(*window);
}

void show_main_window_without_tray_host(const platform::AppHandle& app) {
    const auto window = app.get_window("main");
    if (!window) return;
    const auto visible = window->is_visible();
    if (!visible || *visible) return;
    platform::log(platform::LogLevel::info, "shell",
                  "the tray icon's last host went while the main window was hidden: the main "
                  "window is shown again");
    show_main_window(*window);
}

void hide_on_close_request(const platform::Window& window, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::close_requested) return;
    // With no host for the tray icon, a hidden main window could never come back, nor could the
    // agent be quit: closing it quits.
    if (window.label() == "main" && !window.app().tray_visible()) window.app().exit(0);
    if (auto hidden = window.hide(); !hidden) {
        failed_operation("hide the window `" + window.label() + "`", hidden.error());
    }
    event.prevent_close();
}

platform::NewWindowAnswer open_auth_popup(const platform::AppHandle& app,
                                          const platform::NewWindowRequest& request) {
    const std::uint64_t n = auth_popup_counter.fetch_add(1);
    platform::WindowSpec spec;
    spec.label = "auth-popup-" + std::to_string(n);
    spec.url = request.url;
    if (request.x && request.y) {
        spec.x = request.x;
        spec.y = request.y;
    }
    if (request.width && request.height) {
        spec.width = *request.width;
        spec.height = *request.height;
    }
    spec.opened_for = request;
    spec.resizable = true;
    spec.decorations = true;
    spec.title = "Authentication";
    spec.on_document_title = sync_popup_title;
    std::string label = spec.label;
    if (auto built = app.build_window(std::move(spec)); !built) {
        platform::fatal("failed to create auth popup window: " + diagnostic(built.error()));
    }
    return platform::NewWindowAnswer{std::move(label)};
}

void sync_popup_title(const platform::Window& window, std::string_view title) {
    static_cast<void>(window.set_title(std::string(title)));
}

}  // namespace agent
