// Events into the pages: each delivery is a script run in the bridge's world of its web view.

#include "platform/desktop/gtk/desktop.hpp"

#include <utility>
#include <vector>

namespace platform::desktop::gtk {

// Always reports true, whether or not any delivery is made.
bool GtkDesktop::emit_all(std::string_view event, const Json& payload) {
    deliver(core_.events.deliveries(event, payload));
    return true;
}

bool GtkDesktop::emit_to(std::string_view window_label, std::string_view event,
                         const Json& payload) {
    // Same as emit_all, but the deliveries are limited to the given window label.
    deliver(core_.events.deliveries(event, payload, window_label));
    return true;
}

void GtkDesktop::deliver(std::vector<bridge::Delivery> deliveries) {
    // Posts nothing when no web view is to receive the event.
    if (deliveries.empty()) return;
    // shared_from_this keeps the desktop alive until the posted closure has run.
    post([self = shared_from_this(), deliveries = std::move(deliveries)] {
        for (const auto& d : deliveries) {
            auto* record = self->find(d.webview);
            // A web view closed before the closure runs is skipped.
            if (!record || !record->view) continue;
            // Runs in the delivery world with no callback, so results and script errors are not
            // collected.
            webkit_web_view_evaluate_javascript(
                record->view, d.script.data(), static_cast<gssize>(d.script.size()),
                bridge::kDeliveryWorld, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

}  // namespace platform::desktop::gtk
