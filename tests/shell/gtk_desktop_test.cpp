// The GTK desktop against a real display: windows, their web views and the inspector.

#include "platform/desktop/gtk/desktop.hpp"

#include <gtest/gtest.h>

#include <memory>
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
    }

    // Builds a window showing an empty page; its web view.
    WebKitWebView* build(const std::string& label) {
        platform::WindowSpec spec;
        spec.label = label;
        spec.title = "test window " + label;
        spec.url = "about:blank";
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

}  // namespace
