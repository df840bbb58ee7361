// Windows and their web views: building them, showing and closing them, and the signals that
// tell the application about them.

#include "platform/desktop/gtk/desktop.hpp"

#include "platform/plugins/log/log.hpp"

#include <memory>
#include <string>
#include <utility>

namespace platform::desktop::gtk {

namespace {

// The key under which each web view carries a raw pointer to its WindowRecord; build_window sets
// it, record_of reads it and on_destroy clears it.
constexpr char kRecordKey[] = "agent-window-record";

// The script runs at document start in the chosen frames; the content manager takes its own
// reference when the script is added, so this one is released at once.
void add_script(WebKitUserContentManager* content, const std::string& source,
                WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

// Null for a null view, for a view this desktop never built, and for one whose window has already
// been destroyed.
WindowRecord* GtkDesktop::record_of(WebKitWebView* view) {
    return view ? static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(view), kRecordKey))
                : nullptr;
}

// The label is copied into a std::string for the lookup; null when no window has it.
WindowRecord* GtkDesktop::find(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
}

// True only when a record exists and it holds a view.
bool GtkDesktop::has_window(std::string_view label) const {
    require_main_thread("has_window");
    auto* record = find(label);
    return record && record->view;
}

Result<void> GtkDesktop::show_window(std::string_view label) {
    return with_window("show_window", label,
                       [](WindowRecord& r) { gtk_widget_show(GTK_WIDGET(r.window)); });
}

Result<void> GtkDesktop::focus_window(std::string_view label) {
    return with_window("focus_window", label, [](WindowRecord& r) {
        // The window is brought to the front first, then keyboard focus moves into the web view
        // inside it.
        gtk_window_present(r.window);
        gtk_widget_grab_focus(GTK_WIDGET(r.view));
    });
}

Result<void> GtkDesktop::hide_window(std::string_view label) {
    return with_window("hide_window", label,
                       [](WindowRecord& r) { gtk_widget_hide(GTK_WIDGET(r.window)); });
}

Result<void> GtkDesktop::minimize_window(std::string_view label) {
    return with_window("minimize_window", label,
                       [](WindowRecord& r) { gtk_window_iconify(r.window); });
}

Result<void> GtkDesktop::set_window_title(std::string_view label, std::string_view title) {
    return with_window("set_window_title", label, [title](WindowRecord& r) {
        // The title is copied because a string_view need not end in a null byte.
        gtk_window_set_title(r.window, std::string(title).c_str());
    });
}

Result<void> GtkDesktop::build_window(const AppHandle& app, WindowSpec spec) {
    require_main_thread("build_window");
    // Labels are the keys of windows_, so an empty one is refused and the check below keeps each
    // label unique.
    if (spec.label.empty()) return fail("a window needs a label");
    if (find(spec.label)) return fail("a window labelled `" + spec.label + "` exists already");
    WebKitWebView* opener = nullptr;
    if (spec.opened_for) {
        // A pop-up names its opener by label; the opener must still be registered, because the new
        // view is related to the opener's view.
        auto* opener_record = find(spec.opened_for->opener_webview);
        if (!opener_record) {
            return fail("the opener `" + spec.opened_for->opener_webview + "` is gone");
        }
        opener = opener_record->view;
    }

    // Every view has settings of its own, so a pop-up keeps WebKit's User-Agent. WebKit runs
    // the opener's user scripts in a pop-up whatever content manager it is given, so
    // top-frame scripts check the view they run in.
    WebKitSettings* settings = webkit_settings_new();
    // Lets page scripts open windows without a user gesture; every such request still goes through
    // on_create.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& script : core_.page_scripts) {
        add_script(content, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
    for (const auto& script : spec.top_frame_scripts) {
        // Each top-frame script is wrapped with this window's label before it is added.
        add_script(content, bridge::top_frame_script_for(spec.label, script),
                   WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    }
    // A pop-up is related to its opener, and so of its context; every view is of the desktop's.
    GObject* object =
        opener
            ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                    settings, "user-content-manager", content, nullptr))
            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "settings",
                                    settings, "user-content-manager", content, nullptr));
    // The new view holds its own references to the settings and the content manager, so the local
    // ones are dropped before the null check, and neither leaks when creation fails.
    g_object_unref(settings);
    g_object_unref(content);
    if (!object) return fail("the web view could not be created");
    auto* view = WEBKIT_WEB_VIEW(object);

    // The spec is moved into the record, so from here on it is read only through r->spec; the
    // window pointer is filled in just below.
    auto record = std::make_unique<WindowRecord>(
        WindowRecord{spec.label, nullptr, view, std::move(spec), app});
    WindowRecord* r = record.get();
    r->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(r->window, r->spec.title.c_str());
    gtk_window_set_default_size(r->window, static_cast<int>(r->spec.width),
                                static_cast<int>(r->spec.height));
    gtk_window_set_resizable(r->window, r->spec.resizable);
    gtk_window_set_decorated(r->window, r->spec.decorations);
    if (r->spec.center) gtk_window_set_position(r->window, GTK_WIN_POS_CENTER);
    // The window is moved only when both coordinates are given; one alone is ignored.
    if (r->spec.x && r->spec.y) {
        gtk_window_move(r->window, static_cast<int>(*r->spec.x), static_cast<int>(*r->spec.y));
    }
    if (r->spec.maximized) gtk_window_maximize(r->window);
    r->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(r->window), GTK_WIDGET(r->box));
    // The view is packed at the end of the vertical box and expands to fill it.
    gtk_box_pack_end(r->box, GTK_WIDGET(view), TRUE, TRUE, 0);
    // The box and view are shown now, while the window itself stays hidden until show or
    // on_ready_to_show.
    gtk_widget_show(GTK_WIDGET(r->box));
    gtk_widget_show(GTK_WIDGET(view));
    // The pointer stays valid because windows_ owns the record through a unique_ptr until
    // on_destroy erases it.
    g_object_set_data(G_OBJECT(view), kRecordKey, r);

    // Handlers given the record are disconnected by on_destroy; destroy and load-changed get the
    // desktop instead, which is why on_load_changed looks its record up through record_of.
    g_signal_connect(r->window, "delete-event", G_CALLBACK(on_delete), r);
    g_signal_connect(r->window, "focus-in-event", G_CALLBACK(on_focus_in), r);
    g_signal_connect(r->window, "focus-out-event", G_CALLBACK(on_focus_out), r);
    g_signal_connect(r->window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), r);
    g_signal_connect(view, "create", G_CALLBACK(on_create), r);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), r);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), r);
    if (r->spec.offline_page) {
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), r);
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls), r);
        // Only the first window with an offline page connects the desktop-wide network monitor;
        // the exchange makes each later window skip it.
        if (!std::exchange(watching_network_, true)) {
            g_signal_connect(g_network_monitor_get_default(), "network-changed",
                             G_CALLBACK(on_network_changed), this);
        }
    }

    // Moving the unique_ptr does not move the record, so r and r->label stay valid after the
    // emplace.
    windows_.emplace(r->label, std::move(record));
    log(LogLevel::info, "desktop", "window `" + r->label + "` built");
    // If an app-bar menu is set, it is rendered now that the new window is in windows_.
    if (const PageMenu* app_menu = page_menu({MenuPlaceKind::app_bar, {}, {}})) {
        render(*app_menu);
    }
    if (r->spec.opened_for) {
        // WebKit navigates the view; it is shown once the opener's page has set it up.
        g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), r);
    } else {
        // An ordinary window loads its address at once and is shown if the spec asks; a pop-up is
        // shown only from on_ready_to_show.
        webkit_web_view_load_uri(view, r->spec.url.c_str());
        if (r->spec.visible) show(r);
    }
    return {};
}

Result<void> GtkDesktop::request_close(std::string_view label) {
    return with_window("request_close", label, [this](WindowRecord& r) {
        // The window is destroyed unless a window_event handler prevented the close; destruction
        // then runs on_destroy.
        if (!window_event(&r, WindowEventKind::close_requested)) {
            gtk_widget_destroy(GTK_WIDGET(r.window));
        }
    });
}

GtkWindow* GtkDesktop::shown_window(std::string_view label) const {
    auto* record = find(label);
    // Null for an unknown label and for a window that exists but is hidden.
    if (!record || !gtk_widget_get_visible(GTK_WIDGET(record->window))) return nullptr;
    return record->window;
}

void GtkDesktop::show(WindowRecord* r) {
    gtk_widget_show(GTK_WIDGET(r->window));
    // The window is presented, and so raised and focused, only when the spec asks for focus.
    if (r->spec.focus) gtk_window_present(r->window);
}

// With no window_event callback nothing can prevent a close, so the result is false; callers look
// at the result only for close requests.
bool GtkDesktop::window_event(WindowRecord* r, WindowEventKind kind) {
    WindowEvent event(kind);
    if (core_.window_event) core_.window_event(Window(r->app, r->label), event);
    return event.close_prevented();
}

gboolean GtkDesktop::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    auto* self = static_cast<GtkDesktop*>(r->app.desktop());
    // Returning TRUE stops GTK's default handling, which would destroy the window, so a prevented
    // close leaves it open.
    return self->window_event(r, WindowEventKind::close_requested) ? TRUE : FALSE;
}

gboolean GtkDesktop::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    static_cast<GtkDesktop*>(r->app.desktop())->window_event(r, WindowEventKind::focused);
    // FALSE lets GTK carry on with its own focus handling.
    return FALSE;
}

gboolean GtkDesktop::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    static_cast<GtkDesktop*>(r->app.desktop())->window_event(r, WindowEventKind::blurred);
    return FALSE;
}

// The page's window.close() is a close request like the window's own.
void GtkDesktop::on_view_close(WebKitWebView*, gpointer data) {
    // The record comes through the handler data; the desktop is reached through the record's
    // application handle.
    auto* r = static_cast<WindowRecord*>(data);
    auto* self = static_cast<GtkDesktop*>(r->app.desktop());
    if (!self->window_event(r, WindowEventKind::close_requested)) {
        gtk_widget_destroy(GTK_WIDGET(r->window));
    }
}

void GtkDesktop::on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    // The record is found by a linear search for the destroyed widget; a widget that matches none
    // does nothing.
    for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
        if (GTK_WIDGET(it->second->window) != widget) continue;
        // The record leaves windows_ first, so find no longer sees it, but stays alive until the
        // function returns.
        std::unique_ptr<WindowRecord> gone = std::move(it->second);
        self->windows_.erase(it);
        if (gone->accel) g_object_unref(gone->accel);
        // The view may outlive its window's record; nothing it emits may reach the record.
        g_signal_handlers_disconnect_by_data(gone->view, gone.get());
        g_signal_handlers_disconnect_by_data(gone->window, gone.get());
        // load-changed is bound to the desktop rather than the record, so this cleared pointer is
        // what keeps on_load_changed from reaching a freed record.
        g_object_set_data(G_OBJECT(gone->view), kRecordKey, nullptr);
        self->core_.events.forget_webview(gone->label);
        self->forget_window_menus(gone->label);
        log(LogLevel::info, "desktop", "window `" + gone->label + "` destroyed");
        // The destroyed event comes last, after every lookup of the label has been dropped.
        self->window_event(gone.get(), WindowEventKind::destroyed);
        return;
    }
}

GtkWidget* GtkDesktop::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    // Returning null tells WebKit to open no window; this happens when the window has no
    // on_new_window callback, when the answer names no label, or when the named window is missing
    // or was not built as a pop-up.
    if (!r->spec.on_new_window) return nullptr;
    NewWindowRequest request;
    if (WebKitURIRequest* uri = webkit_navigation_action_get_request(action)) {
        // With no request, or one without a URI, the URL stays empty.
        request.url = text_or_empty(webkit_uri_request_get_uri(uri));
    }
    request.opener_webview = r->label;
    const NewWindowAnswer answer = r->spec.on_new_window(request);
    if (!answer.window_label) return nullptr;
    auto* self = static_cast<GtkDesktop*>(r->app.desktop());
    WindowRecord* made = self->find(*answer.window_label);
    if (!made || !made->spec.opened_for) return nullptr;
    // That view was created with related-view set in build_window, which is how it comes to share
    // its opener's context.
    return GTK_WIDGET(made->view);
}

// The page's requested geometry is on the view's window properties by now.
void GtkDesktop::on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    // Zeroed so that geometry fields WebKit leaves unset read as zero.
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    const auto& asked = *r->spec.opened_for;
    // Sizes asked for override the page's; for example asked width 800, no asked height and page
    // geometry 640×480 resize the window to 800×480, and any size that is not positive skips the
    // resize.
    const int width = asked.width ? static_cast<int>(*asked.width) : geometry.width;
    const int height = asked.height ? static_cast<int>(*asked.height) : geometry.height;
    if (width > 0 && height > 0) gtk_window_resize(r->window, width, height);
    const int x = asked.x ? static_cast<int>(*asked.x) : geometry.x;
    const int y = asked.y ? static_cast<int>(*asked.y) : geometry.y;
    // The window is moved when any coordinate was asked for or the page's own position is not the
    // origin; for example asked x 100 alone with the page at (0, 0) moves it to (100, 0).
    if (asked.x || asked.y || geometry.x != 0 || geometry.y != 0) {
        gtk_window_move(r->window, x, y);
    }
    if (r->spec.visible) show(r);
}

// A new top-level document: what the one it replaced made ends. Whether the agent's page is
// shown changes only with a document: a load that fails before it has one leaves the page.
void GtkDesktop::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    WindowRecord* r = record_of(view);
    if (!r) return;
    if (event == WEBKIT_LOAD_STARTED) {
        // The starting flag applies only to the next load that starts: its value moves into
        // loading and it is cleared.
        r->offline.loading = std::exchange(r->offline.starting, false);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        // Whether the offline page is shown follows the committed document; a committed load of
        // any other page also clears revival.stopped.
        r->offline.shown = r->offline.loading;
        if (!r->offline.loading) r->revival.stopped = false;
        // The committed address is kept as the one to load again.
        r->revival.url = text_or_empty(webkit_web_view_get_uri(view));
        end_document(static_cast<GtkDesktop*>(data)->core_, r->label);
    }
}

void GtkDesktop::on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* r = static_cast<WindowRecord*>(data);
    // Nothing is reported when the spec has no title callback.
    if (!r->spec.on_document_title) return;
    const char* title = webkit_web_view_get_title(view);
    // A document without a title has none to report.
    if (!title) return;
    r->spec.on_document_title(Window(r->app, r->label), title);
}

}  // namespace platform::desktop::gtk
