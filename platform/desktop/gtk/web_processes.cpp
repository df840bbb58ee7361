// A web process that ended (a crash, memory pressure, or the engine killing it for what a page
// asked): the log says why, and each window it served loads again, as a browser does, until
// the window's reloads run out.

#include "platform/desktop/gtk/desktop.hpp"

#include "platform/plugins/log/log.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

namespace {

std::string_view reason_words(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "used more memory than it may";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended on request";
        case WEBKIT_WEB_PROCESS_CRASHED:
            break;
    }
    return "crashed";
}

}  // namespace

// The windows that shared the process each say so, one after the other: they are handled
// together once the engine is done telling, outside its signal.
void GtkDesktop::on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    auto* self = static_cast<GtkDesktop*>(r->app.desktop());
    // The document is gone with its process: what it made ends now, not at the next one.
    end_document(self->core_, r->label);
    if (std::find(self->ended_.begin(), self->ended_.end(), r->label) == self->ended_.end()) {
        self->ended_.push_back(r->label);
    }
    self->ended_reason_ = reason;
    if (!self->revive_source_) self->revive_source_ = g_idle_add(revive_windows, self);
}

gboolean GtkDesktop::revive_windows(gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    self->revive_source_ = 0;
    const std::vector<std::string> labels = std::exchange(self->ended_, {});
    const std::string_view reason = reason_words(self->ended_reason_);
    std::string outcomes;
    for (const std::string& label : labels) {
        WindowRecord* r = self->find(label);
        if (!r) continue;
        outcomes += (outcomes.empty() ? "" : "; ") + self->revive(*r, reason);
    }
    if (!outcomes.empty()) {
        log(LogLevel::warn, "desktop",
            "the web process ended (it " + std::string(reason) + "): " + outcomes);
    }
    return G_SOURCE_REMOVE;
}

// A window loads its own address again; a pop-up the web address it showed, or it closes,
// since nothing else can give it its page back. What it became is said in the log's words.
std::string GtkDesktop::revive(WindowRecord& r, std::string_view reason) {
    const std::string name = "window `" + r.label + "`";
    if (r.revival.stopped) return name + " is not loaded again";
    const bool popup = r.spec.opened_for.has_value();
    const std::string url = popup ? r.revival.url : r.spec.url;
    if (popup && !is_web_address(url)) {
        gtk_widget_destroy(GTK_WIDGET(r.window));
        return name + " closes: it showed no web address";
    }
    if (!take_reload(r.revival.reloads, std::chrono::steady_clock::now())) {
        const std::string ran_out = " after " + std::to_string(kReloadsAfterEnd) +
                                    " loads within " + std::to_string(kReloadSpan.count()) +
                                    " minutes";
        if (popup) {
            gtk_widget_destroy(GTK_WIDGET(r.window));
            return name + " closes" + ran_out;
        }
        r.revival.stopped = true;
        if (r.spec.offline_page) {
            show_failure_page(&r, {url, LoadFailureKind::stopped,
                                   "The web process " + std::string(reason) + "."});
        }
        return name + " is not loaded again" + ran_out;
    }
    webkit_web_view_load_uri(r.view, url.c_str());
    return name + " loads again";
}

}  // namespace platform::desktop::gtk
