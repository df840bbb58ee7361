#include "platform/desktop/gtk/main_thread.hpp"

#include "platform/base/fatal.hpp"
#include "platform/desktop/gtk/backend.hpp"

#include <glib.h>

#include <atomic>
#include <string>
#include <thread>

namespace platform::desktop::gtk {

namespace {
std::atomic<std::thread::id> main_thread_id{};
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void require_main_thread(const char* operation) {
    if (!on_main_thread()) {
        fatal(std::string("`") + operation + "` was called off the main thread");
    }
}

void post(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    // Always queued: g_main_context_invoke would run the work on this thread whenever it can
    // take the context, as it can before the loop runs or after it ended.
    auto* box = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace platform::desktop::gtk
