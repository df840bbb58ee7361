// The GTK desktop against a real display: windows, their web views and the inspector.

#include "config/context.hpp"
#include "platform/bridge/page_script.hpp"
#include "platform/desktop/gtk/desktop.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The toolkit and the engine keep allocations of their own until the process ends; the leak
// checker of a sanitizer build is told not to count them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libatk-bridge-2.0.so\n";
}

namespace {

using platform::desktop::gtk::GtkDesktop;

class GtkWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        platform::desktop::gtk::mark_main_thread();
        core_.state = std::make_shared<platform::ManagedState>();
        core_.window_event = [this](const platform::Window& window, platform::WindowEvent& event) {
            events_.push_back(window.label() + " " +
                              std::to_string(static_cast<int>(event.kind())));
        };
        desktop_ = std::make_shared<GtkDesktop>(core_);
        app_ = platform::AppHandle::with_desktop(desktop_, core_.state);
        core_.app = app_;
    }

    // Builds a window showing an empty page, or the given one; its web view.
    WebKitWebView* build(const std::string& label,
                         std::optional<platform::WindowSpec> given = std::nullopt) {
        platform::WindowSpec spec = given.value_or(platform::WindowSpec{});
        spec.label = label;
        spec.title = "test window " + label;
        if (!given) spec.url = "about:blank";
        EXPECT_TRUE(desktop_->build_window(app_, spec));
        WebKitWebView* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w && !found; w = w->next) {
            if (spec.title != gtk_window_get_title(GTK_WINDOW(w->data))) continue;
            GtkWidget* box = gtk_bin_get_child(GTK_BIN(w->data));
            GList* children = gtk_container_get_children(GTK_CONTAINER(box));
            for (GList* c = children; c; c = c->next) {
                if (WEBKIT_IS_WEB_VIEW(c->data)) found = WEBKIT_WEB_VIEW(c->data);
            }
            g_list_free(children);
        }
        g_list_free(windows);
        return found;
    }

    static std::string event(const std::string& label, platform::WindowEventKind kind) {
        return label + " " + std::to_string(static_cast<int>(kind));
    }

    platform::desktop::App::Core core_;
    std::shared_ptr<GtkDesktop> desktop_;
    platform::AppHandle app_{std::shared_ptr<platform::EventEmitter>(),
                             std::shared_ptr<platform::ManagedState>()};
    std::vector<std::string> events_;

    void TearDown() override {
        if (!desktop_) return;
        for (const auto& label : desktop_->window_labels()) {
            static_cast<void>(desktop_->request_close(label));
        }
    }
};

// Emits what a web view may emit while its window goes: after the desktop's own handler of the
// window's destruction, before the view itself is destroyed.
void emit_from_view(GtkWidget*, gpointer view) {
    g_signal_emit_by_name(view, "close");
    g_object_notify(G_OBJECT(view), "title");
}

TEST_F(GtkWindows, AViewOutlivingItsWindowsRecordReachesNothing) {
    WebKitWebView* view = build("w");
    ASSERT_NE(view, nullptr);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(emit_from_view), view);
    ASSERT_TRUE(desktop_->request_close("w"));
    using Kind = platform::WindowEventKind;
    EXPECT_EQ(events_, (std::vector<std::string>{event("w", Kind::close_requested),
                                                 event("w", Kind::destroyed)}));
    EXPECT_FALSE(desktop_->has_window("w"));
}

// The developer tools are a debug build's: a release build's toggle does nothing, and an
// unknown view fails in either.
TEST_F(GtkWindows, TheInspectorOpensInDebugBuildsOnly) {
    WebKitWebView* view = build("w");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(desktop_->toggle_devtools("w"));
    const bool enabled =
        webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
#ifdef NDEBUG
    EXPECT_FALSE(enabled);
    EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view)), nullptr);
#else
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(desktop_->toggle_devtools("w"));  // closed again
#endif
    const auto unknown = desktop_->toggle_devtools("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no web view labelled `nope`");
}

// Runs the main loop until done() holds; false when it does not within a generous deadline.
template <class Done>
bool spin_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// The page's function body, awaited in the page's own world; its result as text.
std::string run_in_page(WebKitWebView* view, const char* body) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                r->text = std::string("error: ") + error->message;
                g_error_free(error);
            }
            r->done = true;
        },
        &result);
    EXPECT_TRUE(spin_until([&] { return result.done; }));
    return result.text;
}

// A top-level document that cannot be loaded gives the page that names its host, which the
// bridge treats as any caller the page permissions do not admit.
TEST_F(GtkWindows, AFailedLoadShowsThePageWhoseCallsAreRefused) {
    static const platform::AgentContext context = agent::build_app_context({});
    core_.routes.permissions = &context.page_permissions;
    core_.page_scripts = {std::string(platform::bridge::kPageScript)};
    platform::desktop::gtk::register_bridge_scheme(desktop_.get());
    // A port that is bound but not listening refuses every connection.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size), 0);
    platform::WindowSpec spec;
    spec.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/?desktop=1";
    spec.offline_page = true;
    WebKitWebView* view = build("main", spec);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spin_until([&] {
        const char* title = webkit_web_view_get_title(view);
        return title && std::string(title) == "Cannot reach 127.0.0.1";
    }));
    EXPECT_EQ(run_in_page(view, "return document.getElementById('retry').dataset.url;"), spec.url);
    EXPECT_EQ(run_in_page(view, "return window.origin;"), "null");
    EXPECT_EQ(run_in_page(view,
                          "return await window.agentBridge.invoke('get_telemetry_dir')"
                          ".then(() => 'admitted', (e) => String(e));"),
              "Command get_telemetry_dir not allowed by ACL");
    ::close(bound);
}

}  // namespace
