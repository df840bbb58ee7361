// Monitors and the pointer, in physical pixels.

#include "platform/desktop/gtk/desktop.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// GDK gives logical geometry; each rectangle is multiplied by the monitor's integer scale, after
// widening to 64 bits, so a 1920x1080 monitor at scale 2 reports 3840x2160.
MonitorInfo monitor_info(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    auto physical = [scale](const GdkRectangle& r) {
        return Rect{std::int64_t{r.x} * scale, std::int64_t{r.y} * scale,
                    std::int64_t{r.width} * scale, std::int64_t{r.height} * scale};
    };
    MonitorInfo info;
    // A monitor with no model string keeps the default name.
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    info.area = physical(area);
    info.work_area = physical(work);
    info.scale_factor = scale;
    return info;
}

}  // namespace

std::vector<MonitorInfo> GtkDesktop::monitors() const {
    require_main_thread("monitors");
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    // With no display the list is empty, not an error.
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<MonitorInfo> GtkDesktop::primary_monitor() const {
    require_main_thread("primary_monitor");
    GdkDisplay* display = gdk_display_get_default();
    // A display that reports no primary monitor gives none.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
}

Result<std::optional<MonitorInfo>> GtkDesktop::window_monitor(std::string_view label) const {
    require_main_thread("window_monitor");
    auto* record = find(label);
    // An unknown label is an error, while a known window that is not realized, or on no monitor,
    // simply has none.
    if (!record) return fail(no_window(label));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window));
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !display) return std::optional<MonitorInfo>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(monitor_info(monitor));
}

Result<Point> GtkDesktop::cursor_position() const {
    require_main_thread("cursor_position");
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer on this desktop");
    double x = 0, y = 0;
    // The logical position is scaled by the monitor under it, or by 1 when none is found: logical
    // (100.4, 50) on a scale-2 monitor gives (200.8, 100).
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    const double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Point{x * scale, y * scale};
}

}  // namespace platform::desktop::gtk
