// Starting the backend: the display, the desktop with its bridge scheme and dialogs, the event
// loop; and leaving it.

#include "platform/desktop/gtk/backend.hpp"

#include "platform/desktop/gtk/desktop.hpp"
#include "platform/desktop/gtk/dialogs.hpp"
#include "platform/plugins/log/log.hpp"

#include <glib-unix.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// A session's end, a terminal's interrupt and a service manager's stop end the agent as Quit
// does. GLib hands the signal to the main loop, so the clean-up runs there, not in a handler.
gboolean on_stop_signal(gpointer data) {
    log(LogLevel::info, "desktop", "a stop signal ends the agent");
    if (auto desktop = static_cast<std::weak_ptr<GtkDesktop>*>(data)->lock()) desktop->exit(0);
    end_process(0);
}

// The framework's default for every window, its dialogs included: the agent's icon.
void set_default_window_icon(const IconImage& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) {
        return;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), std::size_t{icon.width} * icon.height * 4);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace

// Nothing of the process is waited for; its private folders go with it.
void GtkDesktop::exit(int code) {
    flush_log();
    end_process(code);
}

Result<void> start(App::Core& core) {
    mark_main_thread();
    // The desktop knows the agent by its identifier: GTK makes the window's WM class and
    // Wayland application id of the program name. A tray host shows the application name for
    // the item.
    const AgentConfig& config = core.context.configuration;
    g_set_prgname(config.identifier.c_str());
    static std::once_flag named;
    std::call_once(named, [&config] {
        g_set_application_name(config.product_name.value_or(config.identifier).c_str());
    });
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    gdk_set_program_class(config.identifier.c_str());
    set_default_window_icon(core.context.window_icon);
    // What killed agents of this user left behind; a running agent's images stay.
    for (const auto& place : tray_image_places(config.identifier)) remove_leftover_folders(place);
    auto desktop = std::make_shared<GtkDesktop>(core);
    core.desktop = desktop;
    core.app = AppHandle::with_desktop(desktop, core.state);
    core.event_plugin = std::make_unique<bridge::EventPlugin>(
        core.events,
        [desktop](std::vector<bridge::Delivery> d) { desktop->deliver(std::move(d)); });
    core.routes.event_plugin = core.event_plugin.get();

    register_bridge_scheme(desktop.get());
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, signal, on_stop_signal, new std::weak_ptr<GtkDesktop>(desktop),
            [](gpointer data) { delete static_cast<std::weak_ptr<GtkDesktop>*>(data); });
    }

    core.app.manage<DialogFacility>(command_dialogs(desktop));
    core.app.manage<plugins::NativeDialogs>(plugin_dialogs(desktop));
    return {};
}

void run(App::Core& core, std::function<void()> first) {
    require_main_thread("run");
    static_cast<void>(core);
    auto* work = new std::function<void()>(std::move(first));
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    gtk_main();
    end_process(0);
}

}  // namespace platform::desktop::gtk
