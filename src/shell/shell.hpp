#pragma once
// The agent's desktop presence: the tray and its menu, the main window, close handling and the
// authentication pop-ups. The handlers speak only the framework's public API.

#include "platform/app/app_handle.hpp"
#include "platform/base/result.hpp"
#include "platform/config/app_context.hpp"

#include <cstdint>
#include <string_view>

namespace agent {

// Replaces the main window's own User-Agent for every request (143 characters).
inline constexpr std::string_view kMainUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 QVL-Desktop-Agent";

// Tells the web application that it runs inside the agent: one property of the main window's
// top-level frame, true, not writable, not enumerable, not configurable.
inline constexpr std::string_view kDesktopFlagScript =
    "Object.defineProperty(window, \"isDesktopAgent\", {value: true, writable: false, "
    "enumerable: false, configurable: false});";

// Creates the tray icon with its menu, then the main window from the first window entry.
platform::Result<void> setup_shell(const platform::AppHandle& app,
                                   const platform::AgentContext& context);

// "quit" ends the process with 0; "show" shows and focuses the window "main"; others: nothing.
void handle_tray_menu(const platform::AppHandle& app, std::string_view item_id);

// A close request hides the window and is cancelled. While no notification-area host shows
// the tray icon, a close request of the main window ends the process with 0, as "quit" does.
void hide_on_close_request(const platform::Window& window, platform::WindowEvent& event);

// The last host that showed the tray icon went: a hidden main window could come back through
// nothing, so it is shown and focused, and the log says why. A shown one stays as it is.
void show_main_window_without_tray_host(const platform::AppHandle& app);

// Serves a new-window request of the main window with a pop-up "auth-popup-<n>".
platform::NewWindowAnswer open_auth_popup(const platform::AppHandle& app,
                                          const platform::NewWindowRequest& request);

// Keeps a pop-up's window title equal to its page's title; a failure is ignored.
void sync_popup_title(const platform::Window& window, std::string_view title);

}  // namespace agent
