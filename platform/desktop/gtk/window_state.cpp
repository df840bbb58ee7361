// What the window facility reads from a window and tells it to do.

#include "platform/desktop/gtk/desktop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// The desktop's preference as GTK sees it: a dark variant asked for, or a "-dark" theme.
std::optional<std::string> current_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    const std::string theme = text_or_empty(name);
    g_free(name);
    // A dark variant asked for, or a theme name ending in "-dark" or "-Dark", reads as dark:
    // "Adwaita-dark" gives dark, while "Adwaita" gives light.
    const bool dark =
        prefer_dark || (theme.size() >= 5 && theme.ends_with("-dark")) || theme.ends_with("-Dark");
    return std::string(dark ? "dark" : "light");
}

// Moves the window with the pointer while the primary button stays held, as a press on a
// title bar does; without a held button there is no drag to start.
Result<void> start_dragging(GtkWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!pointer || !gdk) return fail("the window cannot be dragged now");
    double x = 0, y = 0;
    GdkModifierType mask{};
    // The button mask is read relative to this window, so the check below sees whether the primary
    // button is down right now.
    gdk_device_get_state(pointer, gdk, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) return fail("dragging needs the primary button held");
    // With no screen pointer passed, the position is in root coordinates, which is what
    // begin_move_drag takes along with button 1.
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, static_cast<int>(x), static_cast<int>(y),
                               GDK_CURRENT_TIME);
    return {};
}

}  // namespace

std::vector<std::string> GtkDesktop::window_labels() const {
    require_main_thread("window_labels");
    std::vector<std::string> labels;
    for (const auto& [label, record] : windows_) labels.push_back(label);
    return labels;
}

// GTK reports logical units, and every size and position is multiplied by the integer scale
// factor. For example, an 800×600 window at scale 2 reports 1600×1200. Placement is read only when
// parts is all; otherwise both origins stay 0.
Result<WindowState> GtkDesktop::window_state(std::string_view label, StateParts parts) const {
    require_main_thread("window_state");
    auto* record = find(label);
    if (!record) return fail(no_window(label));
    GtkWindow* window = record->window;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    WindowState state;
    state.title = text_or_empty(gtk_window_get_title(window));
    state.scale_factor = scale;
    const bool placement = parts == StateParts::all;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    if (placement) gtk_window_get_position(window, &x, &y);
    // Until the window has a GdkWindow, the outer frame falls back to the inner rectangle.
    GdkRectangle frame{x, y, width, height};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        if (placement) {
            // Once realized, the client area's screen origin replaces the position from
            // gtk_window_get_position.
            gdk_window_get_origin(gdk, &x, &y);
            gdk_window_get_frame_extents(gdk, &frame);
        }
        const GdkWindowState flags = gdk_window_get_state(gdk);
        state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    // The value is widened to 64 bits before multiplying, so a large coordinate times the scale
    // cannot overflow int.
    state.inner_x = std::int64_t{x} * scale;
    state.inner_y = std::int64_t{y} * scale;
    state.outer_x = std::int64_t{frame.x} * scale;
    state.outer_y = std::int64_t{frame.y} * scale;
    state.inner_width = std::int64_t{width} * scale;
    state.inner_height = std::int64_t{height} * scale;
    state.outer_width = std::int64_t{frame.width} * scale;
    state.outer_height = std::int64_t{frame.height} * scale;
    state.focused = gtk_window_is_active(window) || gtk_window_has_toplevel_focus(window);
    state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    state.decorated = gtk_window_get_decorated(window);
    state.resizable = gtk_window_get_resizable(window);
    state.closable = gtk_window_get_deletable(window);
    // No separate maximize capability is queried, so maximizable follows resizable.
    state.maximizable = state.resizable;
    state.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
    state.theme = current_theme();
    return state;
}

Result<void> GtkDesktop::window_action(std::string_view label, const WindowAction& action) {
    require_main_thread("window_action");
    auto* record = find(label);
    if (!record) return fail(no_window(label));
    GtkWindow* window = record->window;
    // The scale is taken as a double so that device pixels divide into logical units before
    // rounding: 1601 at scale 2 gives lround(800.5), which is 801.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // This state is read once, before the switch, and only toggle_maximize uses it. When the
    // window is not realized it counts as not maximized, so a toggle maximizes.
    const bool maximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    switch (action.kind) {
        case WindowActionKind::maximize:
            gtk_window_maximize(window);
            break;
        case WindowActionKind::unmaximize:
            gtk_window_unmaximize(window);
            break;
        case WindowActionKind::toggle_maximize:
            maximized ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
            break;
        case WindowActionKind::minimize:
            gtk_window_iconify(window);
            break;
        case WindowActionKind::set_fullscreen:
            action.flag ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
            break;
        case WindowActionKind::set_position:
            gtk_window_move(window, static_cast<int>(std::lround(action.a / scale)),
                            static_cast<int>(std::lround(action.b / scale)));
            break;
        case WindowActionKind::set_size:
            // The size is clamped to at least 1 logical unit, so a request of 0, or 1 at scale 3
            // (lround(0.33) is 0), still gives a positive size.
            gtk_window_resize(window, std::max(1, static_cast<int>(std::lround(action.a / scale))),
                              std::max(1, static_cast<int>(std::lround(action.b / scale))));
            break;
        case WindowActionKind::start_dragging:
            // A failed drag returns its own reason instead of success.
            return start_dragging(window);
    }
    return {};
}

std::vector<WebviewState> GtkDesktop::webviews() const {
    require_main_thread("webviews");
    std::vector<WebviewState> out;
    for (const auto& [label, record] : windows_) {
        // A window without a web view has no entry here.
        if (!record->view) continue;
        GtkWidget* view = GTK_WIDGET(record->view);
        const int scale = gtk_widget_get_scale_factor(view);
        int x = 0, y = 0;
        // The view's top-left corner is translated into its window's coordinates and then scaled.
        // The window label serves as both the window and webview label.
        gtk_widget_translate_coordinates(view, GTK_WIDGET(record->window), 0, 0, &x, &y);
        out.push_back(
            WebviewState{label, label,
                         Rect{std::int64_t{x} * scale, std::int64_t{y} * scale,
                              std::int64_t{gtk_widget_get_allocated_width(view)} * scale,
                              std::int64_t{gtk_widget_get_allocated_height(view)} * scale}});
    }
    return out;
}

}  // namespace platform::desktop::gtk
