// Starting the backend: the display, the desktop with its bridge scheme and dialogs, the event
// loop; and leaving it.

#include "platform/desktop/gtk/backend.hpp"

#include "platform/desktop/gtk/desktop.hpp"
#include "platform/desktop/gtk/dialogs.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

void GtkDesktop::exit(int code) {
    // The tray image is this process's own; nothing else is waited for.
    if (tray_image_) tray_image_->remove();
    for (const auto& [id, tray] : extra_trays_) {
        if (tray.image) tray.image->remove();
    }
    std::fflush(nullptr);
    std::_Exit(code);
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
    auto desktop = std::make_shared<GtkDesktop>(core);
    core.desktop = desktop;
    core.app = AppHandle::with_desktop(desktop, core.state);
    core.event_plugin = std::make_unique<bridge::EventPlugin>(
        core.events,
        [desktop](std::vector<bridge::Delivery> d) { desktop->deliver(std::move(d)); });
    core.routes.event_plugin = core.event_plugin.get();

    register_bridge_scheme(desktop.get());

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
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace platform::desktop::gtk
