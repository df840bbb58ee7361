// Windows, web views, the tray and the page bridge's scheme on GTK 3, WebKitGTK 4.1 and
// Ayatana AppIndicator. Everything here runs on the main thread, which start() makes the one
// that opened the display; other threads reach it through post().

#include "platform/desktop/gtk/backend.hpp"
#include "platform/desktop/gtk/main_thread.hpp"
#include "platform/desktop/gtk/tray_image.hpp"

#include "platform/base/fatal.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/bridge/events.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/plugins/dialog/native_dialogs.hpp"
#include "platform/plugins/log/log.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// Key under which each web view carries a pointer to its WindowRecord, so signal callbacks and
// scheme requests can reach the window from the view; on_destroy clears it.
constexpr char kRecordKey[] = "agent-window-record";

// One window and its web view, owned by GtkDesktop::windows_ under its label. Signal handlers get
// a raw pointer to it, so it sits in a unique_ptr at a fixed address and is erased from the map
// only in on_destroy.
struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Later callbacks read this spec: focus, visible, opened_for, on_new_window and
    // on_document_title.
    WindowSpec spec;
    // The handle given at build time; static callbacks get the desktop back through app.desktop().
    AppHandle app;
    GtkBox* box = nullptr;           // holds a page menu bar above the view
    GtkWidget* bar = nullptr;        // while a page menu shows there
    GtkAccelGroup* accel = nullptr;  // the bar's accelerators
};

// GTK and WebKit getters return null for no value; this makes that an empty string.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// While no notification-area host is connected, the indicator library falls back to a status
// icon and looks for the indicator's folder in the default icon theme's search path; when the
// folder is missing that scan reads past the end of the list. Adding the folder first, as the
// library would after its scan, keeps the scan inside the list.
void add_icon_search_folder(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** path = nullptr;
    gint count = 0;
    // The search path comes back as a new null-terminated array with its count. It is freed before
    // the append, so only the comparison uses it.
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], folder.c_str()) == 0;
    g_strfreev(path);
    // Appending only when the folder is absent keeps repeated images in one folder from adding
    // duplicates to the path.
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// The record a web view was tagged with. A null view, or one whose tag on_destroy cleared, gives
// null.
WindowRecord* record_of(WebKitWebView* view) {
    return view ? static_cast<WindowRecord*>(g_object_get_data(G_OBJECT(view), kRecordKey))
                : nullptr;
}

// The answer's body as a stream over byte blocks that own their containers: an answer is not
// copied on its way to WebKit, nor joined to the frame around it.
class BodyStream {
  public:
    // Starts an empty memory stream. Each add appends one GBytes block and adds its length to
    // size_.
    BodyStream() : stream_(G_MEMORY_INPUT_STREAM(g_memory_input_stream_new())) {}

    template <class Container>
    BodyStream&& add(Container data) && {
        // The container moves to the heap, and the GBytes frees it when the last reference to the
        // block goes, so its bytes are read in place. Container needs data() and size(), as
        // std::string and std::vector<std::uint8_t> have.
        auto* owned = new Container(std::move(data));
        add_bytes(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); },
            owned));
        // Returning the moved object lets adds chain on a temporary, as in
        // BodyStream().add(a).add(b).
        return std::move(*this);
    }
    BodyStream&& add_static(std::string_view text) && {
        // For text that lasts the whole program, such as the frame's fixed parts: nothing is
        // copied or freed.
        add_bytes(g_bytes_new_static(text.data(), text.size()));
        return std::move(*this);
    }

    // The stream and its size, for one response; the caller owns the reference.
    GInputStream* release() { return G_INPUT_STREAM(std::exchange(stream_, nullptr)); }
    // The sum of all blocks' sizes, which WebKit gets as the response length; for example, a
    // 10-byte head, a 1000-byte body and a 2-byte tail give 1012.
    gint64 size() const { return size_; }

    // The moved-from object is left with a null stream, so only one destructor unrefs it. Move
    // assignment is deleted.
    BodyStream(BodyStream&& other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)), size_(other.size_) {}
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;
    BodyStream& operator=(BodyStream&&) = delete;
    // Drops the stream unless release() handed it out.
    ~BodyStream() {
        if (stream_) g_object_unref(stream_);
    }

  private:
    // The memory stream takes its own reference to the block, so ours is dropped at once.
    void add_bytes(GBytes* bytes) {
        size_ += static_cast<gint64>(g_bytes_get_size(bytes));
        g_memory_input_stream_add_bytes(stream_, bytes);
        g_bytes_unref(bytes);
    }

    GMemoryInputStream* stream_;
    gint64 size_ = 0;
};

// Answers one scheme request on the main thread, or drops it quietly when its web view is gone.
class SchemeAnswer final : public AnswerChannel {
  public:
    // The request is referenced so it outlives the scheme handler's return. The view is held
    // weakly, so a pending answer does not keep a closed window's view alive. Pending is on the
    // heap because it is handed to the main thread and freed there.
    SchemeAnswer(WebKitURISchemeRequest* request, WebKitWebView* view) : pending_(new Pending{}) {
        pending_->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        g_weak_ref_init(&pending_->view, view);
    }
    ~SchemeAnswer() override {
        // Dropped without resolve or reject: finish(nullopt) makes the page's request fail as
        // cancelled instead of never finishing.
        if (pending_) finish(std::nullopt);
    }
    SchemeAnswer(const SchemeAnswer&) = delete;
    SchemeAnswer& operator=(const SchemeAnswer&) = delete;

    void resolve(Json value) override {
        // Binary values go out as raw bytes with an octet-stream type. Every other value is
        // encoded by the bridge as a successful answer.
        if (value.is_binary()) {
            // The bytes move out of the Json into the stream's block, so they are not copied.
            std::vector<std::uint8_t>& bytes = value.get_binary();
            return finish(Body(BodyStream().add(std::move(bytes)), true));
        }
        finish(Body(BodyStream().add(bridge::encode_answer(true, value)), false));
    }
    // The text goes as it is, between the frame's two parts: a listing of megabytes is neither
    // read back, nor written again, nor copied.
    void resolve_json_text(std::string json_text) override {
        // head and tail are static text added without copying; only json_text is moved into a
        // block.
        const auto [head, tail] = bridge::resolved_frame();
        finish(
            Body(BodyStream().add_static(head).add(std::move(json_text)).add_static(tail), false));
    }
    // Still sent with status 200; the failure is carried inside the encoded answer.
    void reject(Json value) override {
        finish(Body(BodyStream().add(bridge::encode_answer(false, value)), false));
    }

  private:
    // Owned through pending_ until finish() hands it to the posted task, which frees it after use.
    struct Pending {
        WebKitURISchemeRequest* request = nullptr;
        GWeakRef view;
    };
    // Carried through post(), which copies its work: a plain reference, taken by respond().
    struct Body {
        // release() leaves exactly one reference to the stream in the Body, and the posted task
        // drops it after respond().
        Body(BodyStream body, bool raw) : size(body.size()), stream(body.release()), bytes(raw) {}
        gint64 size;
        GInputStream* stream;
        bool bytes;  // raw bytes for the page, not JSON
    };

    // The answer's text is made on the calling thread; WebKit is touched on the main thread.
    // None finishes a call that ended without an answer as a failed request.
    void finish(std::optional<Body> body) {
        // Exchanging pending_ to null lets finish act only once; a later resolve, reject or the
        // destructor finds it null and returns.
        Pending* pending = std::exchange(pending_, nullptr);
        if (!pending) return;  // answered already
        // The Body is captured by value, and WebKit objects are touched only inside this task, on
        // the main thread.
        post([pending, body]() mutable {
            // A null view means the window is gone: the request is then only released, with no
            // response.
            auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view));
            if (view) {
                if (body) {
                    respond(pending->request, 200, body->stream, body->size, false, body->bytes);
                } else {
                    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                                        "the call ended without an answer");
                    webkit_uri_scheme_request_finish_error(pending->request, error);
                    g_error_free(error);
                }
                // g_weak_ref_get returned a strong reference, dropped here.
                g_object_unref(view);
            }
            // Released whether or not the view was still there, so a closed window leaves no
            // stream behind.
            if (body) g_object_unref(body->stream);
            g_weak_ref_clear(&pending->view);
            g_object_unref(pending->request);
            delete pending;
        });
    }

  public:
    // For replies made without a bridge call (see on_scheme_request); these are never raw bytes.
    static void respond(WebKitURISchemeRequest* request, int status, std::string body,
                        bool preflight) {
        BodyStream text = BodyStream().add(std::move(body));
        const gint64 size = text.size();
        GInputStream* stream = text.release();
        respond(request, status, stream, size, preflight, false);
        g_object_unref(stream);
    }

    // The type follows the case: raw bytes are octet-stream, any other 200 is JSON, and any other
    // status is plain text, such as a 403 with a message.
    static void respond(WebKitURISchemeRequest* request, int status, GInputStream* stream,
                        gint64 size, bool preflight, bool bytes_body) {
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        const char* type = bytes_body      ? "application/octet-stream"
                           : status == 200 ? "application/json"
                                           : "text/plain; charset=utf-8";
        webkit_uri_scheme_response_set_content_type(response, type);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The headers replace the response's own, its content type included.
        soup_message_headers_set_content_type(headers, type, nullptr);
        // Access-Control-Allow-Origin * lets pages of any origin read the scheme's answers. A
        // preflight also allows POST with a Content-Type header.
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        if (preflight) {
            soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
            soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

  private:
    Pending* pending_;
};

// Reads the whole request body synchronously in 64 KiB chunks. End of stream and a read error both
// end the loop (n <= 0), so a failed read keeps what was read before it. A request with no body
// stream gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[65536];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

class GtkDesktop;

// The GTK Desktop: it owns every window record, tray and page menu, and answers the bridge
// scheme's requests. Most methods check that they run on the main thread. enable_shared_from_this
// lets deliver() keep the desktop alive in posted work.
class GtkDesktop final : public Desktop, public std::enable_shared_from_this<GtkDesktop> {
  public:
    // Keeps a reference to the Core, which must outlive it. Through core_ it reaches the event
    // hub, page scripts, routes and window-event handler.
    explicit GtkDesktop(App::Core& core) : core_(core) {}

    // Web views --------------------------------------------------------------------------

    bool has_window(std::string_view label) const override {
        // True only for a recorded window that has a view.
        require_main_thread("has_window");
        auto* record = find(label);
        return record && record->view;
    }

    Result<void> show_window(std::string_view label) override {
        // Shows the window without raising it; focus_window also raises it and moves keyboard
        // focus to the page.
        return with_window("show_window", label,
                           [](WindowRecord& r) { gtk_widget_show(GTK_WIDGET(r.window)); });
    }

    Result<void> focus_window(std::string_view label) override {
        return with_window("focus_window", label, [](WindowRecord& r) {
            gtk_window_present(r.window);
            gtk_widget_grab_focus(GTK_WIDGET(r.view));
        });
    }

    Result<void> hide_window(std::string_view label) override {
        return with_window("hide_window", label,
                           [](WindowRecord& r) { gtk_widget_hide(GTK_WIDGET(r.window)); });
    }

    Result<void> minimize_window(std::string_view label) override {
        return with_window("minimize_window", label,
                           [](WindowRecord& r) { gtk_window_iconify(r.window); });
    }

    Result<void> set_window_title(std::string_view label, std::string_view title) override {
        return with_window("set_window_title", label, [title](WindowRecord& r) {
            gtk_window_set_title(r.window, std::string(title).c_str());
        });
    }

    Result<void> build_window(const AppHandle& app, WindowSpec spec) override {
        // Builds a window and its web view from spec and records it under spec.label. A spec with
        // opened_for becomes a pop-up related to the opener's view, which WebKit then navigates;
        // any other spec loads spec.url. An empty or taken label fails before anything is made.
        require_main_thread("build_window");
        if (spec.label.empty()) return fail("a window needs a label");
        if (find(spec.label)) return fail("a window labelled `" + spec.label + "` exists already");
        WebKitWebView* opener = nullptr;
        // The opener is found by its web view label, which here is the same as its window label.
        if (spec.opened_for) {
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
        // Lets pages open windows without a user gesture; on_create then decides whether a window
        // is made.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
        if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Bridge and plugin scripts go into every frame. The spec's own scripts go only into top
        // frames, wrapped with the label so they can check which view runs them.
        for (const auto& script : core_.page_scripts) {
            add_script(content, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
        }
        for (const auto& script : spec.top_frame_scripts) {
            add_script(content, bridge::top_frame_script_for(spec.label, script),
                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        }
        // A pop-up is related to its opener's view. Other views go on the default context, the one
        // start() registered the bridge scheme on.
        GObject* object =
            opener ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                           settings, "user-content-manager", content, nullptr))
                   : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                           webkit_web_context_get_default(), "settings", settings,
                                           "user-content-manager", content, nullptr));
        // The view holds its own references to the settings and content manager, so ours go now.
        g_object_unref(settings);
        g_object_unref(content);
        if (!object) return fail("the web view could not be created");
        auto* view = WEBKIT_WEB_VIEW(object);

        // spec moves into the record, so from here on only r->spec holds its values.
        auto record = std::make_unique<WindowRecord>(
            WindowRecord{spec.label, nullptr, view, std::move(spec), app});
        WindowRecord* r = record.get();
        r->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(r->window, r->spec.title.c_str());
        // The default size applies only at first show; the window stays resizable if
        // spec.resizable allows it.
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
        // The view is packed at the end of a vertical box and fills it, so a menu bar packed at
        // the start later sits above the page.
        r->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        gtk_container_add(GTK_CONTAINER(r->window), GTK_WIDGET(r->box));
        gtk_box_pack_end(r->box, GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_widget_show(GTK_WIDGET(r->box));
        gtk_widget_show(GTK_WIDGET(view));
        // Tags the view so that record_of finds this record from scheme requests and load events.
        g_object_set_data(G_OBJECT(view), kRecordKey, r);

        // Per-window handlers get the record. The destroy and load-changed handlers get the
        // desktop and find the record themselves: on_destroy by widget, on_load_changed through
        // the view's tag.
        g_signal_connect(r->window, "delete-event", G_CALLBACK(on_delete), r);
        g_signal_connect(r->window, "focus-in-event", G_CALLBACK(on_focus_in), r);
        g_signal_connect(r->window, "focus-out-event", G_CALLBACK(on_focus_out), r);
        g_signal_connect(r->window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), r);
        g_signal_connect(view, "create", G_CALLBACK(on_create), r);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title), r);

        // Recorded before the app menu renders, because rendering the app bar walks windows_; r
        // stays valid since the map now holds the unique_ptr.
        windows_.emplace(r->label, std::move(record));
        log(LogLevel::info, "desktop", "window `" + r->label + "` built");
        // Rendering the app menu again reaches every window without a bar menu of its own, this
        // new one included.
        if (const PageMenu* app_menu = page_menu({MenuPlaceKind::app_bar, {}, {}})) {
            render(*app_menu);
        }
        if (r->spec.opened_for) {
            // WebKit navigates the view; it is shown once the opener's page has set it up.
            g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), r);
        } else {
            // Loading starts before showing. A window whose spec has visible false is loaded but
            // stays hidden until show_window.
            webkit_web_view_load_uri(view, r->spec.url.c_str());
            if (r->spec.visible) show(r);
        }
        return {};
    }

    // Window facility ------------------------------------------------------------------------

    std::vector<std::string> window_labels() const override {
        // In sorted label order, the map's order.
        require_main_thread("window_labels");
        std::vector<std::string> labels;
        for (const auto& [label, record] : windows_) labels.push_back(label);
        return labels;
    }

    Result<WindowState> window_state(std::string_view label, StateParts parts) const override {
        // Reports the window in physical pixels: GTK's logical sizes and positions are multiplied
        // by the widget's integer scale factor, so an 800×600 window at scale 2 reports 1600×1200.
        // With parts other than all, positions are not queried and stay 0.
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
        // Without placement, x, y and the frame origin stay 0, and only the sizes mean anything.
        if (placement) gtk_window_get_position(window, &x, &y);
        // The frame starts as the client area and is replaced by the frame extents, decorations
        // included, only when there is a GDK window and placement was asked for.
        GdkRectangle frame{x, y, width, height};
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
            if (placement) {
                // The client area's on-screen origin replaces the position gtk_window_get_position
                // gave.
                gdk_window_get_origin(gdk, &x, &y);
                gdk_window_get_frame_extents(gdk, &frame);
            }
            const GdkWindowState flags = gdk_window_get_state(gdk);
            state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
            state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
        }
        // For example, a client origin of (100, 50) at scale 2 reports (200, 100).
        state.inner_x = std::int64_t{x} * scale;
        state.inner_y = std::int64_t{y} * scale;
        state.outer_x = std::int64_t{frame.x} * scale;
        state.outer_y = std::int64_t{frame.y} * scale;
        state.inner_width = std::int64_t{width} * scale;
        state.inner_height = std::int64_t{height} * scale;
        state.outer_width = std::int64_t{frame.width} * scale;
        state.outer_height = std::int64_t{frame.height} * scale;
        // Either GTK notion of focus counts as focused.
        state.focused = gtk_window_is_active(window) || gtk_window_has_toplevel_focus(window);
        state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        state.decorated = gtk_window_get_decorated(window);
        state.resizable = gtk_window_get_resizable(window);
        state.closable = gtk_window_get_deletable(window);
        // GTK has no separate maximizable flag, so a resizable window counts as maximizable.
        state.maximizable = state.resizable;
        state.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
        state.theme = current_theme();
        return state;
    }

    Result<void> window_action(std::string_view label, const WindowAction& action) override {
        // Positions and sizes arrive in physical pixels and are divided by the window's scale for
        // GTK. lround rounds halves away from zero: a size of 1601×1199 at scale 2 becomes
        // 801×600. A size never goes below 1.
        require_main_thread("window_action");
        auto* record = find(label);
        if (!record) return fail(no_window(label));
        GtkWindow* window = record->window;
        const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // Read once before the switch; only toggle_maximize uses it.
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
                gtk_window_resize(window,
                                  std::max(1, static_cast<int>(std::lround(action.a / scale))),
                                  std::max(1, static_cast<int>(std::lround(action.b / scale))));
                break;
            case WindowActionKind::start_dragging:
                // The only action that can still fail once the window is found.
                return start_dragging(window);
        }
        return {};
    }

    Result<void> request_close(std::string_view label) override {
        // Asks the window-event handler first, as the window manager's close does. Only an
        // unprevented request destroys the window, which then runs on_destroy.
        return with_window("request_close", label, [this](WindowRecord& r) {
            if (!window_event(&r, WindowEventKind::close_requested)) {
                gtk_widget_destroy(GTK_WIDGET(r.window));
            }
        });
    }

    std::vector<MonitorInfo> monitors() const override {
        // Every monitor of the default display, in GDK's order; no display gives an empty list.
        require_main_thread("monitors");
        std::vector<MonitorInfo> out;
        GdkDisplay* display = gdk_display_get_default();
        const int n = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < n; ++i)
            out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        return out;
    }

    std::optional<MonitorInfo> primary_monitor() const override {
        // None when there is no display or GDK names no primary monitor.
        require_main_thread("primary_monitor");
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor) return std::nullopt;
        return monitor_info(monitor);
    }

    Result<std::optional<MonitorInfo>> window_monitor(std::string_view label) const override {
        // A window that is not realized has no GDK window. It then has no monitor, which is not an
        // error.
        require_main_thread("window_monitor");
        auto* record = find(label);
        if (!record) return fail(no_window(label));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window));
        GdkDisplay* display = gdk_display_get_default();
        if (!gdk || !display) return std::optional<MonitorInfo>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (!monitor) return std::optional<MonitorInfo>();
        return std::optional<MonitorInfo>(monitor_info(monitor));
    }

    Result<Point> cursor_position() const override {
        // The pointer's logical position, scaled by the monitor under it: (300.5, 200) on a
        // scale-2 monitor gives (601, 400). No monitor at that point counts as scale 1.
        require_main_thread("cursor_position");
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer on this desktop");
        double x = 0, y = 0;
        // The screen argument is null: only the coordinates are wanted.
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
        const double scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        return Point{x * scale, y * scale};
    }

    std::vector<WebviewState> webviews() const override {
        // One entry per window that has a view; the label fills both label fields, since a window
        // and its view share one.
        require_main_thread("webviews");
        std::vector<WebviewState> out;
        for (const auto& [label, record] : windows_) {
            if (!record->view) continue;
            GtkWidget* view = GTK_WIDGET(record->view);
            const int scale = gtk_widget_get_scale_factor(view);
            int x = 0, y = 0;
            // The offset is from the window's top-left corner, so a menu bar above the view shows
            // as a nonzero y.
            gtk_widget_translate_coordinates(view, GTK_WIDGET(record->window), 0, 0, &x, &y);
            out.push_back(
                WebviewState{label, label,
                             Rect{std::int64_t{x} * scale, std::int64_t{y} * scale,
                                  std::int64_t{gtk_widget_get_allocated_width(view)} * scale,
                                  std::int64_t{gtk_widget_get_allocated_height(view)} * scale}});
        }
        return out;
    }

    Result<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) const override {
        // Decodes any format the pixbuf loaders know into tightly packed RGBA, 4 bytes per pixel.
        // Touches no window, so it has no main-thread check.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        // Close must succeed too, since that is where the loader finishes the image and reports a
        // truncated one.
        const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                             gdk_pixbuf_loader_close(loader, &error);
        if (!written) {
            std::string text = error ? error->message : "the image cannot be decoded";
            if (error) g_error_free(error);
            if (!gdk_pixbuf_loader_close(loader, nullptr)) {
                // closed already or failed again; nothing more to report
            }
            g_object_unref(loader);
            return fail("the image cannot be decoded: " + text);
        }
        GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
        if (!decoded) {
            g_object_unref(loader);
            return fail("the image cannot be decoded");
        }
        // An image without alpha gets a new copy whose alpha bytes are all opaque. An image with
        // alpha gets an extra reference, so rgba is unreffed in both cases.
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(decoded)
                              ? GDK_PIXBUF(g_object_ref(decoded))
                              : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
        g_object_unref(loader);
        const int width = gdk_pixbuf_get_width(rgba);
        const int height = gdk_pixbuf_get_height(rgba);
        // Rows may be padded to the rowstride, so each row is copied alone, width×4 bytes. For
        // example, width 3 with rowstride 16 skips 4 bytes after each row.
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
        RgbaImage out{{}, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        out.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (int row = 0; row < height; ++row) {
            const guint8* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
            out.rgba.insert(out.rgba.end(), line, line + static_cast<std::ptrdiff_t>(width) * 4);
        }
        g_object_unref(rgba);
        return out;
    }

    Result<void> toggle_devtools(std::string_view webview_label) override {
        // Turns on developer extras, which the inspector needs. An inspector that has a web view
        // of its own is open and gets closed; otherwise it is shown.
        require_main_thread("toggle_devtools");
        auto* record = find(webview_label);
        if (!record || !record->view) {
            return fail("no web view labelled `" + std::string(webview_label) + "`");
        }
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(record->view),
                                                    TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(record->view);
        if (webkit_web_inspector_get_web_view(inspector)) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        return {};
    }

    // Tray ---------------------------------------------------------------------------------

    Result<MenuItemRef> create_menu_item(std::string_view id, std::string_view text, bool enabled,
                                         std::optional<std::string> accelerator) override {
        // Creates or replaces the tray item under id. ref_sink gives items_ one reference of its
        // own; a replaced item loses that reference, while a menu already holding it keeps its
        // own.
        require_main_thread("create_menu_item");
        static_cast<void>(accelerator);  // a tray menu shows no accelerators
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
        gtk_widget_set_sensitive(item, enabled);
        g_object_ref_sink(item);
        const std::string key(id);
        if (auto old = items_.find(key); old != items_.end()) g_object_unref(old->second);
        items_[key] = item;
        return MenuItemRef{key};
    }

    Result<MenuRef> create_menu(const std::vector<MenuItemRef>& items) override {
        // Builds a menu from items already made, in the given order. An unknown id fails and frees
        // the partly built menu. Menu ids start at 1 and count up, never reused.
        require_main_thread("create_menu");
        GtkWidget* menu = gtk_menu_new();
        g_object_ref_sink(menu);
        std::vector<std::string> ids;
        for (const auto& ref : items) {
            auto it = items_.find(ref.id);
            if (it == items_.end()) {
                g_object_unref(menu);
                return fail("no menu item `" + ref.id + "`");
            }
            // The menu takes its own reference; the item stays in items_ as well.
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), it->second);
            ids.push_back(ref.id);
        }
        gtk_widget_show_all(menu);
        const std::uint64_t id = next_menu_++;
        menus_[id] = Menu{GTK_MENU(menu), std::move(ids)};
        return MenuRef{id};
    }

    Result<void> build_tray(const AppHandle& app, TraySpec spec) override {
        // Makes the single application tray icon from a menu made by create_menu. The indicator id
        // carries the process id, so two running agents get distinct items; pid 4242 gives
        // tray_icon_4242.
        require_main_thread("build_tray");
        auto menu = menus_.find(spec.menu.id);
        if (menu == menus_.end()) return fail("no such menu");
        // Checked after the menu lookup, and both checks come before anything changes, so a failed
        // call leaves the handler and image as they were.
        if (tray_) return fail("the application has a tray icon already");
        tray_handler_ = std::move(spec.on_menu_event);
        tray_app_ = std::make_unique<AppHandle>(app);
        // A failed write leaves tray_image_ empty, and the indicator is then made without a
        // picture.
        if (spec.icon) tray_image_ = write_tray_image(*spec.icon);
        const std::string id = "tray_icon_" + std::to_string(::getpid());
        // The comma expression adds the search folder before the indicator is made with that
        // folder as its icon path.
        tray_ = tray_image_
                    ? (add_icon_search_folder(tray_image_->folder),
                       app_indicator_new_with_path(id.c_str(), "tray-icon",
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   tray_image_->folder.c_str()))
                    : app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!tray_) return fail("the tray icon could not be created");
        // Each item of the menu gets an activate handler carrying its id. The MenuEntry is freed
        // when that handler is disconnected.
        for (const auto& item_id : menu->second.ids) {
            auto* entry = new MenuEntry{this, item_id};
            g_signal_connect_data(
                items_.at(item_id), "activate", G_CALLBACK(on_menu_activate), entry,
                [](gpointer p, GClosure*) { delete static_cast<MenuEntry*>(p); }, GConnectFlags{});
        }
        // The handler gets the desktop without a reference and writes the flag that tray_visible
        // reads.
        g_signal_connect(tray_, "connection-changed", G_CALLBACK(on_tray_connection), this);
        app_indicator_set_menu(tray_, menu->second.menu);
        app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    // Atomic so any thread may ask; only on_tray_connection writes it.
    bool tray_visible() const override { return tray_connected_.load(); }

    Result<void> apply_tray(std::string_view id, const TrayState& state) override {
        // Makes the extra tray named id on first use, then applies the state's icon, title and
        // visibility. A hidden tray is set passive and keeps its indicator.
        require_main_thread("apply_tray");
        auto it = extra_trays_.find(id);
        if (it == extra_trays_.end()) {
            ExtraTray made;
            // The id names the indicator itself, so every call with the same id updates one
            // indicator.
            made.indicator = app_indicator_new(std::string(id).c_str(), "",
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!made.indicator) return fail("the tray icon could not be created");
            // Hosts show an item only with a menu.
            made.menu = GTK_MENU(gtk_menu_new());
            g_object_ref_sink(made.menu);
            app_indicator_set_menu(made.indicator, made.menu);
            it = extra_trays_.emplace(std::string(id), std::move(made)).first;
        }
        ExtraTray& tray = it->second;
        // The indicator points at the new image before the previous image is removed.
        if (state.icon) {
            auto image = write_tray_image(*state.icon);
            if (!image) return fail("the tray icon's image could not be written");
            add_icon_search_folder(image->folder);
            app_indicator_set_icon_theme_path(tray.indicator, image->folder.c_str());
            // The icon is named tray-icon inside the image's folder; the tooltip becomes the
            // icon's description, empty when there is none.
            app_indicator_set_icon_full(tray.indicator, "tray-icon",
                                        state.tooltip ? state.tooltip->c_str() : "");
            if (tray.image) tray.image->remove();
            tray.image = std::move(image);
        }
        // With no title, null is passed.
        app_indicator_set_title(tray.indicator, state.title ? state.title->c_str() : nullptr);
        app_indicator_set_status(tray.indicator, state.visible ? APP_INDICATOR_STATUS_ACTIVE
                                                               : APP_INDICATOR_STATUS_PASSIVE);
        return {};
    }

    void remove_tray(std::string_view id) override {
        // The tray's page menu is dropped even when no extra tray of that id exists. After that
        // the indicator, its menu and its image folder go.
        require_main_thread("remove_tray");
        std::erase_if(page_menus_, [&](const PageMenu& m) {
            return m.place.kind == MenuPlaceKind::tray && m.place.target == id;
        });
        auto it = extra_trays_.find(id);
        if (it == extra_trays_.end()) return;
        if (it->second.image) it->second.image->remove();
        g_object_unref(it->second.indicator);
        g_object_unref(it->second.menu);
        extra_trays_.erase(it);
    }

    // Page menus ----------------------------------------------------------------------------

    Result<void> show_menu(const MenuPlace& place, const MenuView& menu, MenuActivate on_activate,
                           std::optional<Point> at) override {
        // Records or replaces a place's page menu and shows it. A popup opens now, at the given
        // point or at the pointer; bars and tray menus render into their widgets. Popups and
        // window bars need a window with a view, popups one that is mapped, and a tray menu an
        // existing extra tray.
        require_main_thread("show_menu");
        WindowRecord* record = nullptr;
        if (place.kind == MenuPlaceKind::popup || place.kind == MenuPlaceKind::window_bar) {
            record = find(place.target);
            if (!record || !record->view) return fail(no_window(place.target));
        }
        if (place.kind == MenuPlaceKind::popup &&
            !gtk_widget_get_mapped(GTK_WIDGET(record->window))) {
            return fail("the window `" + place.target + "` is not shown");
        }
        if (place.kind == MenuPlaceKind::tray && !extra_trays_.contains(place.target)) {
            return fail("no tray icon `" + place.target + "`");
        }
        PageMenu* entry = page_menu(place);
        if (!entry) {
            // page_menus_ is a vector, so a push can move the other entries; PageMenu pointers are
            // taken after it and never kept across changes.
            page_menus_.push_back(PageMenu{place, {}, {}, nullptr});
            entry = &page_menus_.back();
        }
        entry->place = place;
        entry->view = menu;
        entry->on_activate = std::move(on_activate);
        if (place.kind == MenuPlaceKind::popup) return pop_up(*entry, *record, at);
        render(*entry);
        return {};
    }

    void refresh_menu(const MenuPlace& place, const MenuView& menu) override {
        // Swaps in a new tree for a place already shown. A closed popup only keeps the tree for
        // its next opening; bars, tray menus and an open popup redraw at once. A place never shown
        // is ignored.
        require_main_thread("refresh_menu");
        PageMenu* entry = page_menu(place);
        if (!entry) return;
        entry->view = menu;
        if (place.kind == MenuPlaceKind::popup &&
            !(entry->popup && gtk_widget_get_visible(entry->popup))) {
            return;
        }
        render(*entry);
    }

    void clear_menu(const MenuPlace& place) override {
        // The entry is moved out and erased first, so restore_bar and render no longer find it.
        // Then a popup closes, a window bar falls back to the app menu or to no bar, removing the
        // app bar updates every window, and a tray keeps an empty menu.
        require_main_thread("clear_menu");
        auto it = std::find_if(page_menus_.begin(), page_menus_.end(),
                               [&](const PageMenu& m) { return m.place == place; });
        if (it == page_menus_.end()) return;
        PageMenu gone = std::move(*it);
        page_menus_.erase(it);
        switch (place.kind) {
            case MenuPlaceKind::popup:
                drop_popup(gone);
                break;
            case MenuPlaceKind::window_bar:
                if (WindowRecord* record = find(place.target)) restore_bar(*record);
                break;
            case MenuPlaceKind::app_bar:
                for (const auto& [label, record] : windows_) restore_bar(*record);
                break;
            case MenuPlaceKind::tray:
                if (auto tray = extra_trays_.find(place.target); tray != extra_trays_.end()) {
                    // An empty fill destroys the items but keeps the menu itself, which the host
                    // needs in order to show the item.
                    fill(GTK_MENU_SHELL(tray->second.menu), {}, place, place.window, nullptr);
                }
                break;
        }
    }

    // The window of that label when it is shown; none otherwise.
    GtkWindow* shown_window(std::string_view label) const {
        // Used to parent dialogs; a hidden window gives none, so a dialog is not tied to it.
        auto* record = find(label);
        if (!record || !gtk_widget_get_visible(GTK_WIDGET(record->window))) return nullptr;
        return record->window;
    }

    // Events and exit ---------------------------------------------------------------------

    bool emit_all(std::string_view event, const Json& payload) override {
        // Both emits always report true. The hub picks the web views with matching listeners, and
        // deliver sends nothing when there are none.
        deliver(core_.events.deliveries(event, payload));
        return true;
    }

    bool emit_to(std::string_view window_label, std::string_view event,
                 const Json& payload) override {
        deliver(core_.events.deliveries(event, payload, window_label));
        return true;
    }

    // Callable from any thread. The scripts run on the main thread inside posted work, which holds
    // a shared reference to the desktop; a view closed meanwhile is skipped.
    void deliver(std::vector<bridge::Delivery> deliveries) {
        if (deliveries.empty()) return;
        post([self = shared_from_this(), deliveries = std::move(deliveries)] {
            for (const auto& d : deliveries) {
                auto* record = self->find(d.webview);
                if (!record || !record->view) continue;
                // Runs in the bridge's delivery world, not the page's own, with no callback for
                // the result.
                webkit_web_view_evaluate_javascript(
                    record->view, d.script.data(), static_cast<gssize>(d.script.size()),
                    bridge::kDeliveryWorld, nullptr, nullptr, nullptr, nullptr);
            }
        });
    }

    // Removes the tray image folders, flushes every C stream and ends at once with _Exit, so no
    // destructors, atexit handlers or main-loop clean-up run.
    [[noreturn]] void exit(int code) override {
        // The tray image is this process's own; nothing else is waited for.
        if (tray_image_) tray_image_->remove();
        for (const auto& [id, tray] : extra_trays_) {
            if (tray.image) tray.image->remove();
        }
        std::fflush(nullptr);
        std::_Exit(code);
    }

    // Scheme --------------------------------------------------------------------------------

    void on_scheme_request(WebKitURISchemeRequest* request) {
        // Turns a scheme request into a bridge call: method, path, Origin and Content-Type, and
        // the labels when the view's record is the one recorded. Replies that need no call are
        // sent at once, before the body is read. Every other request is routed with a SchemeAnswer
        // that finishes it later.
        bridge::Request call;
        call.method = text_or_empty(webkit_uri_scheme_request_get_http_method(request));
        call.path = text_or_empty(webkit_uri_scheme_request_get_path(request));
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* origin = soup_message_headers_get_one(headers, "Origin")) {
                call.origin = origin;
            }
            if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) {
                call.content_type = type;
            }
        }
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        // The view's tag must be the very record found under its label; otherwise the call carries
        // no labels.
        if (WindowRecord* record = record_of(view); record && find(record->label) == record) {
            call.webview_label = record->label;
            call.window_label = record->label;
        }
        if (auto reply = bridge::reply_without_call(call)) {
            SchemeAnswer::respond(request, reply->status, std::move(reply->body), reply->preflight);
            return;
        }
        call.body = read_body(request);
        // The answer holds the request and only a weak reference to the view, so it may be
        // resolved from any thread and at any time.
        bridge::route(core_.routes, std::move(call), core_.app,
                      std::make_unique<SchemeAnswer>(request, view));
    }

  private:
    // A tray menu from create_menu and the ids of its items, which build_tray connects.
    struct Menu {
        GtkMenu* menu = nullptr;
        std::vector<std::string> ids;
    };
    // The data of one tray item's activate handler, freed with the connection.
    struct MenuEntry {
        GtkDesktop* desktop;
        std::string id;
    };

    // One place's page menu: its tree, where activations go, and a popup's own menu widget.
    struct PageMenu {
        MenuPlace place;
        MenuView view;
        MenuActivate on_activate;
        GtkWidget* popup = nullptr;  // a reference of ours
    };
    // What one rendered item hands back when it is activated.
    struct ItemActivation {
        GtkDesktop* desktop;
        MenuPlace place;
        // The item's key from the page's tree, handed back to the place's on_activate.
        std::uint64_t key;
        // An action other than none runs here and does not reach the page.
        MenuAction action;
        // The window a built-in action acts on: the target for a popup and a bar, the window field
        // for a tray.
        std::string window;
        // Set only on the copy made at activation, from the check item's new state.
        std::optional<bool> checked = {};
    };

    // A linear search by place equality; the pointer is good until page_menus_ next gains or loses
    // an entry.
    PageMenu* page_menu(const MenuPlace& place) {
        for (auto& m : page_menus_) {
            if (m.place == place) return &m;
        }
        return nullptr;
    }

    // Renders a place's menu into every widget that shows it.
    void render(const PageMenu& m) {
        // The app bar renders only into windows without a window bar menu of their own, so a
        // window's own menu wins. A popup renders only while its widget exists.
        switch (m.place.kind) {
            case MenuPlaceKind::popup:
                if (m.popup)
                    fill(GTK_MENU_SHELL(m.popup), m.view.items, m.place, m.place.target, nullptr);
                break;
            case MenuPlaceKind::window_bar:
                if (WindowRecord* record = find(m.place.target)) render_bar(*record, m);
                break;
            case MenuPlaceKind::app_bar:
                for (const auto& [label, record] : windows_) {
                    if (!page_menu({MenuPlaceKind::window_bar, label, {}})) render_bar(*record, m);
                }
                break;
            case MenuPlaceKind::tray:
                if (auto tray = extra_trays_.find(m.place.target); tray != extra_trays_.end()) {
                    fill(GTK_MENU_SHELL(tray->second.menu), m.view.items, m.place, m.place.window,
                         nullptr);
                }
                break;
        }
    }

    void render_bar(WindowRecord& record, const PageMenu& m) {
        // Creates the bar and the window's accelerator group on first use and keeps them; fill
        // then replaces or updates the bar's items.
        if (!record.bar) {
            record.bar = gtk_menu_bar_new();
            gtk_box_pack_start(record.box, record.bar, FALSE, FALSE, 0);
            if (!record.accel) {
                record.accel = gtk_accel_group_new();
                gtk_window_add_accel_group(record.window, record.accel);
            }
        }
        fill(GTK_MENU_SHELL(record.bar), m.view.items, m.place, record.label, record.accel);
        gtk_widget_show_all(record.bar);
    }

    // The window's bar after its own menu went: the app menu's, or none.
    void restore_bar(WindowRecord& record) {
        // A window's own bar menu stays; otherwise the window shows the app menu, or loses its
        // bar. The accelerator group stays attached either way.
        if (page_menu({MenuPlaceKind::window_bar, record.label, {}})) return;
        if (const PageMenu* app_menu = page_menu({MenuPlaceKind::app_bar, {}, {}})) {
            render_bar(record, *app_menu);
            return;
        }
        if (record.bar) gtk_widget_destroy(record.bar);
        record.bar = nullptr;
    }

    // A menu whose items are the same ones as before changes its widgets in place, so a host's
    // view of it (dbusmenu ids, an open menu) stays; any other change builds it anew.
    void fill(GtkMenuShell* shell, const std::vector<MenuEntryView>& items, const MenuPlace& place,
              const std::string& window, GtkAccelGroup* accel) {
        // An empty tree always rebuilds and so clears the shell. updating_ is set while widgets
        // change in place, so that on_page_item ignores check items that activate themselves.
        if (!items.empty() && same_shape(shell, items)) {
            updating_ = true;
            update(shell, items);
            updating_ = false;
            return;
        }
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        // Destroying each child removes it from the shell and frees its activation and shape data.
        for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
        g_list_free(children);
        for (const auto& entry : items) {
            gtk_menu_shell_append(shell, build_item(entry, place, window, accel));
        }
        gtk_widget_show_all(GTK_WIDGET(shell));
    }

    // What an item widget was built from, to tell whether a new tree can update it.
    struct ItemShape {
        // Stored on each built item under kShapeKey. Two items match only when key, kind, presence
        // of an icon and accelerator text all match.
        std::uint64_t key;
        MenuEntryKind kind;
        bool icon;
        std::string accelerator;
    };
    static constexpr char kShapeKey[] = "agent-menu-shape";

    // Four flag letters, then the key name: Ctrl+Shift with key q gives cs--q. No accelerator
    // gives an empty string.
    static std::string accelerator_text(const MenuEntryView& entry) {
        if (!entry.accelerator) return {};
        const auto& a = *entry.accelerator;
        return std::string{a.ctrl ? 'c' : '-', a.shift ? 's' : '-', a.alt ? 'a' : '-',
                           a.super ? 'w' : '-'} +
               a.key;
    }

    // Compares the shell's children with the tree one by one, down through submenus. A difference
    // in count, key, kind, icon presence or accelerator, or a child without shape data, gives
    // false. Text, enabled state, check state and icon pixels may differ, since update() sets
    // those.
    static bool same_shape(GtkMenuShell* shell, const std::vector<MenuEntryView>& items) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        bool same = g_list_length(children) == items.size();
        std::size_t i = 0;
        for (GList* c = children; c && same; c = c->next, ++i) {
            const auto& entry = items[i];
            auto* shape = static_cast<ItemShape*>(g_object_get_data(G_OBJECT(c->data), kShapeKey));
            same = shape && shape->key == entry.key && shape->kind == entry.kind &&
                   shape->icon == entry.icon.has_value() &&
                   shape->accelerator == accelerator_text(entry);
            if (same && entry.kind == MenuEntryKind::submenu) {
                GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data));
                same = sub && same_shape(GTK_MENU_SHELL(sub), entry.items);
            }
        }
        g_list_free(children);
        return same;
    }

    // Relies on a same_shape match, so children and items line up one to one. Separators are
    // skipped; other items get their enabled state, label text, check state, icon and submenu
    // contents.
    static void update(GtkMenuShell* shell, const std::vector<MenuEntryView>& items) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        std::size_t i = 0;
        for (GList* c = children; c; c = c->next, ++i) {
            const auto& entry = items[i];
            GtkWidget* item = GTK_WIDGET(c->data);
            if (entry.kind == MenuEntryKind::separator) continue;
            gtk_widget_set_sensitive(item, entry.enabled);
            if (GtkWidget* label = accel_label_in(item)) {
                // Set only when the text differs, so an unchanged item sends no notification.
                if (text_or_empty(gtk_label_get_text(GTK_LABEL(label))) != entry.text) {
                    gtk_label_set_text(GTK_LABEL(label), entry.text.c_str());
                    // Hosts over dbusmenu follow the item's own label property.
                    g_object_notify(G_OBJECT(item), "label");
                }
            }
            if (entry.kind == MenuEntryKind::check) {
                // This activates the item; updating_ keeps that from reaching the page.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
            }
            if (entry.icon) {
                if (GtkWidget* image = image_in(item)) set_image(GTK_IMAGE(image), *entry.icon);
            }
            if (entry.kind == MenuEntryKind::submenu) {
                update(GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))), entry.items);
            }
        }
        g_list_free(children);
    }

    GtkWidget* build_item(const MenuEntryView& entry, const MenuPlace& place,
                          const std::string& window, GtkAccelGroup* accel) {
        GtkWidget* item = make_item(entry, place, window, accel);
        // The shape is freed together with the widget.
        g_object_set_data_full(
            G_OBJECT(item), kShapeKey,
            new ItemShape{entry.key, entry.kind, entry.icon.has_value(), accelerator_text(entry)},
            [](gpointer p) { delete static_cast<ItemShape*>(p); });
        return item;
    }

    GtkWidget* make_item(const MenuEntryView& entry, const MenuPlace& place,
                         const std::string& window, GtkAccelGroup* accel) {
        // Separators get no handler and no accelerator. Submenu items get no activation handler
        // either; only their children do.
        if (entry.kind == MenuEntryKind::separator) return gtk_separator_menu_item_new();
        GtkWidget* item = nullptr;
        if (entry.kind == MenuEntryKind::check) {
            item = gtk_check_menu_item_new_with_label(entry.text.c_str());
            // Before the handler is connected: setting the state activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        } else if (entry.icon) {
            // An item with an icon holds a row of an image and an accel label. The label is bound
            // to the item, so it can display the item's accelerator.
            item = gtk_menu_item_new();
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GtkWidget* image = gtk_image_new();
            set_image(GTK_IMAGE(image), *entry.icon);
            gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
            GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
            gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(item), row);
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.accelerator) {
            // An unknown key name gives VoidSymbol or 0, and the accelerator is then dropped.
            const guint key = gdk_keyval_from_name(entry.accelerator->key.c_str());
            const auto mods =
                static_cast<GdkModifierType>((entry.accelerator->ctrl ? GDK_CONTROL_MASK : 0) |
                                             (entry.accelerator->shift ? GDK_SHIFT_MASK : 0) |
                                             (entry.accelerator->alt ? GDK_MOD1_MASK : 0) |
                                             (entry.accelerator->super ? GDK_SUPER_MASK : 0));
            if (key != GDK_KEY_VoidSymbol && key != 0) {
                // In a window bar the key works through the window's accelerator group. Tray and
                // popup menus only show it on the label.
                if (accel) {
                    gtk_widget_add_accelerator(item, "activate", accel, key, mods,
                                               GTK_ACCEL_VISIBLE);
                } else if (GtkWidget* label = accel_label_in(item)) {
                    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
                }
            }
        }
        if (entry.kind == MenuEntryKind::submenu) {
            GtkWidget* sub = gtk_menu_new();
            for (const auto& child : entry.items) {
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(child, place, window, accel));
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
            return item;
        }
        // Each item's handler owns its own activation, freed when the widget is destroyed and the
        // handler disconnected.
        auto* activation =
            new ItemActivation{this, place, entry.key, entry.action, window, std::nullopt};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_page_item), activation,
            [](gpointer p, GClosure*) { delete static_cast<ItemActivation*>(p); }, GConnectFlags{});
        return item;
    }

    // A depth-first search for the first accel label at or under a widget.
    static GtkWidget* accel_label_in(GtkWidget* widget) {
        if (GTK_IS_ACCEL_LABEL(widget)) return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* c = children; c && !found; c = c->next) {
            found = accel_label_in(GTK_WIDGET(c->data));
        }
        g_list_free(children);
        return found;
    }

    static GtkWidget* image_in(GtkWidget* widget) {
        if (GTK_IS_IMAGE(widget)) return widget;
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        GtkWidget* found = nullptr;
        for (GList* c = children; c && !found; c = c->next) found = image_in(GTK_WIDGET(c->data));
        g_list_free(children);
        return found;
    }

    // Copies the icon's bytes into GBytes, so the pixbuf does not depend on icon; rgba must hold
    // width×height×4 bytes. A picture larger than 16 on either side becomes exactly 16×16, so
    // 32×24 is squeezed rather than kept in proportion.
    static void set_image(GtkImage* target, const RgbaImage& icon) {
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
        g_bytes_unref(bytes);
        // Menu icons are 16 pixels; a larger picture is scaled down.
        GdkPixbuf* shown = pixbuf;
        if (icon.width > 16 || icon.height > 16) {
            shown = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
            g_object_unref(pixbuf);
        }
        gtk_image_set_from_pixbuf(target, shown);
        g_object_unref(shown);
    }

    // The activating signal is still running, and the page's answer renders the menu anew, so
    // the activation is handed on from an idle callback.
    static void on_page_item(GtkMenuItem* item, gpointer data) {
        // A check item set to the page's state activates itself; that is no user's choice.
        if (static_cast<ItemActivation*>(data)->desktop->updating_) return;
        // A copy, because a re-render may free the handler's own data before the idle callback
        // runs.
        auto* later = new ItemActivation(*static_cast<ItemActivation*>(data));
        // Read after the toggle that the activation itself made.
        if (GTK_IS_CHECK_MENU_ITEM(item)) {
            later->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
        }
        g_idle_add(
            [](gpointer p) -> gboolean {
                std::unique_ptr<ItemActivation> a(static_cast<ItemActivation*>(p));
                a->desktop->activate(*a);
                return G_SOURCE_REMOVE;
            },
            later);
    }

    void activate(const ItemActivation& a) {
        // Built-in actions run without the page. Other activations look up the place's current
        // menu, since the menu may have been cleared between the click and this idle callback.
        if (a.action != MenuAction::none) return run_action(a.action, a.window);
        PageMenu* m = page_menu(a.place);
        if (!m || !m->on_activate) return;
        MenuActivate handler = m->on_activate;  // the handler may replace the place's menu
        handler(a.key, a.checked);
    }

    void run_action(MenuAction action, const std::string& label) {
        // Editing commands act on the page's selection. Maximize and close go through
        // window_action and request_close, so a close still asks the window-event handler.
        WindowRecord* record = find(label);
        if (!record) return;
        auto edit = [&](const char* command) {
            webkit_web_view_execute_editing_command(record->view, command);
        };
        switch (action) {
            case MenuAction::none:
                break;
            case MenuAction::copy:
                edit(WEBKIT_EDITING_COMMAND_COPY);
                break;
            case MenuAction::cut:
                edit(WEBKIT_EDITING_COMMAND_CUT);
                break;
            case MenuAction::paste:
                edit(WEBKIT_EDITING_COMMAND_PASTE);
                break;
            case MenuAction::select_all:
                edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
                break;
            case MenuAction::undo:
                edit(WEBKIT_EDITING_COMMAND_UNDO);
                break;
            case MenuAction::redo:
                edit(WEBKIT_EDITING_COMMAND_REDO);
                break;
            case MenuAction::minimize:
                gtk_window_iconify(record->window);
                break;
            case MenuAction::maximize:
                static_cast<void>(window_action(label, {WindowActionKind::toggle_maximize}));
                break;
            case MenuAction::fullscreen: {
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window));
                const bool full =
                    gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                full ? gtk_window_unfullscreen(record->window)
                     : gtk_window_fullscreen(record->window);
                break;
            }
            case MenuAction::close_window:
                static_cast<void>(request_close(label));
                break;
            case MenuAction::hide:
                gtk_widget_hide(GTK_WIDGET(record->window));
                break;
        }
    }

    Result<void> pop_up(PageMenu& m, WindowRecord& record, std::optional<Point> at) {
        // Replaces any open popup of the place with a fresh menu attached to the window, then
        // fills it. The position is in window coordinates: a page point is translated from the
        // view; without one, the pointer's current position is used.
        drop_popup(m);
        m.popup = gtk_menu_new();
        g_object_ref_sink(m.popup);
        gtk_menu_attach_to_widget(GTK_MENU(m.popup), GTK_WIDGET(record.window), nullptr);
        fill(GTK_MENU_SHELL(m.popup), m.view.items, m.place, record.label, nullptr);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!gdk || !pointer) return fail("the window `" + record.label + "` is not shown");
        int x = 0, y = 0;
        if (at) {
            // The page's position is in its own content area, below any menu bar.
            gtk_widget_translate_coordinates(GTK_WIDGET(record.view), GTK_WIDGET(record.window),
                                             static_cast<int>(std::lround(at->x)),
                                             static_cast<int>(std::lround(at->y)), &x, &y);
        } else {
            gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
        }
        // A menu pops up for an input event; a call from the page has none, so one is made.
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
        trigger->button.time = GDK_CURRENT_TIME;
        // Button 3, as for a right click, with the current time.
        trigger->button.button = 3;
        trigger->button.x = x;
        trigger->button.y = y;
        gdk_event_set_device(trigger, pointer);
        // A 1×1 rectangle at the point, with both gravities north-west, puts the menu's top-left
        // corner on that point.
        const GdkRectangle rect{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(m.popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, trigger);
        gdk_event_free(trigger);
        return {};
    }

    static void drop_popup(PageMenu& m) {
        // Hides and destroys the menu, which frees its items' activation data, then drops our
        // reference.
        if (!m.popup) return;
        gtk_menu_popdown(GTK_MENU(m.popup));
        gtk_widget_destroy(m.popup);
        g_object_unref(m.popup);
        m.popup = nullptr;
    }

    static std::string no_window(std::string_view label) {
        return "no window labelled `" + std::string(label) + "`";
    }

    // Does act to the window labelled label, on the main thread; a missing window fails.
    template <class Act>
    Result<void> with_window(const char* operation, std::string_view label, Act&& act) {
        require_main_thread(operation);
        auto* record = find(label);
        if (!record) return fail(no_window(label));
        std::forward<Act>(act)(*record);
        return {};
    }

    WindowRecord* find(std::string_view label) const {
        // Null for an unknown label; the record returned stays owned by windows_.
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }

    static MonitorInfo monitor_info(GdkMonitor* monitor) {
        // Geometry and work area in physical pixels: a 1920×1080 monitor at scale 2 gives
        // 3840×2160. The work area leaves out panels. The model name, when GDK knows one, becomes
        // the monitor's name.
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area{}, work{};
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        auto physical = [scale](const GdkRectangle& r) {
            return Rect{std::int64_t{r.x} * scale, std::int64_t{r.y} * scale,
                        std::int64_t{r.width} * scale, std::int64_t{r.height} * scale};
        };
        MonitorInfo info;
        if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
        info.area = physical(area);
        info.work_area = physical(work);
        info.scale_factor = scale;
        return info;
    }

    // The desktop's preference as GTK sees it: a dark variant asked for, or a "-dark" theme.
    static std::optional<std::string> current_theme() {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return std::nullopt;
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &name, nullptr);
        const std::string theme = text_or_empty(name);
        g_free(name);
        // A prefer-dark setting makes any theme dark; otherwise a name such as Foo-dark or
        // Foo-Dark does.
        const bool dark = prefer_dark || (theme.size() >= 5 && theme.ends_with("-dark")) ||
                          theme.ends_with("-Dark");
        return std::string(dark ? "dark" : "light");
    }

    // Moves the window with the pointer while the primary button stays held, as a press on a
    // title bar does; without a held button there is no drag to start.
    static Result<void> start_dragging(GtkWindow* window) {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (!pointer || !gdk) return fail("the window cannot be dragged now");
        double x = 0, y = 0;
        GdkModifierType mask{};
        // Reads the pointer's button mask over this window; the position argument is null.
        gdk_device_get_state(pointer, gdk, nullptr, &mask);
        if ((mask & GDK_BUTTON1_MASK) == 0) return fail("dragging needs the primary button held");
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        // Button 1 at the pointer's position, with the current time because there is no event to
        // take it from.
        gtk_window_begin_move_drag(window, 1, static_cast<int>(x), static_cast<int>(y),
                                   GDK_CURRENT_TIME);
        return {};
    }

    static void add_script(WebKitUserContentManager* content, const std::string& source,
                           WebKitUserContentInjectedFrames frames) {
        // Injected at document start with no allow or block lists, so it applies to every URL.
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    static void show(WindowRecord* r) {
        // Raises and focuses the window only when the spec asks for focus.
        gtk_widget_show(GTK_WIDGET(r->window));
        if (r->spec.focus) gtk_window_present(r->window);
    }

    // Hands a window event to the application's handler; true when the close is prevented.
    bool window_event(WindowRecord* r, WindowEventKind kind) {
        // With no handler nothing prevents a close. The Window passed is made from the record's
        // handle and label.
        WindowEvent event(kind);
        if (core_.window_event) core_.window_event(Window(r->app, r->label), event);
        return event.close_prevented();
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* r = static_cast<WindowRecord*>(data);
        auto* self = static_cast<GtkDesktop*>(r->app.desktop());
        // Returning TRUE stops GTK from destroying the window.
        return self->window_event(r, WindowEventKind::close_requested) ? TRUE : FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* r = static_cast<WindowRecord*>(data);
        static_cast<GtkDesktop*>(r->app.desktop())->window_event(r, WindowEventKind::focused);
        // FALSE lets GTK go on handling the focus change.
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* r = static_cast<WindowRecord*>(data);
        static_cast<GtkDesktop*>(r->app.desktop())->window_event(r, WindowEventKind::blurred);
        return FALSE;
    }

    // The page's window.close() is a close request like the window's own.
    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* r = static_cast<WindowRecord*>(data);
        auto* self = static_cast<GtkDesktop*>(r->app.desktop());
        if (!self->window_event(r, WindowEventKind::close_requested)) {
            gtk_widget_destroy(GTK_WIDGET(r->window));
        }
    }

    static void on_destroy(GtkWidget* widget, gpointer data) {
        // Finds the record by its widget, takes it out of windows_, and undoes everything that
        // refers to it: the accelerator group, the view's tag, the hub's listeners, and the
        // window's popup and bar menus. The destroyed event reaches the handler last, while gone
        // still keeps the record alive.
        auto* self = static_cast<GtkDesktop*>(data);
        for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
            if (GTK_WIDGET(it->second->window) != widget) continue;
            std::unique_ptr<WindowRecord> gone = std::move(it->second);
            self->windows_.erase(it);
            if (gone->accel) g_object_unref(gone->accel);
            // Cleared so that a late scheme request or load event from the view no longer finds
            // the record.
            g_object_set_data(G_OBJECT(gone->view), kRecordKey, nullptr);
            self->core_.events.forget_webview(gone->label);
            std::erase_if(self->page_menus_, [&](PageMenu& m) {
                const bool of_window = (m.place.kind == MenuPlaceKind::popup ||
                                        m.place.kind == MenuPlaceKind::window_bar) &&
                                       m.place.target == gone->label;
                if (of_window) drop_popup(m);
                return of_window;
            });
            log(LogLevel::info, "desktop", "window `" + gone->label + "` destroyed");
            self->window_event(gone.get(), WindowEventKind::destroyed);
            return;
        }
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        // The page opens a window: spec.on_new_window may build one with opened_for and return its
        // label, and its view goes back to WebKit to load into. Returning null refuses the pop-up,
        // which also happens when the named window is missing or is not a pop-up.
        auto* r = static_cast<WindowRecord*>(data);
        if (!r->spec.on_new_window) return nullptr;
        NewWindowRequest request;
        if (WebKitURIRequest* uri = webkit_navigation_action_get_request(action)) {
            request.url = text_or_empty(webkit_uri_request_get_uri(uri));
        }
        request.opener_webview = r->label;
        const NewWindowAnswer answer = r->spec.on_new_window(request);
        if (!answer.window_label) return nullptr;
        auto* self = static_cast<GtkDesktop*>(r->app.desktop());
        WindowRecord* made = self->find(*answer.window_label);
        if (!made || !made->spec.opened_for) return nullptr;
        return GTK_WIDGET(made->view);
    }

    // The page's requested geometry is on the view's window properties by now.
    static void on_ready_to_show(WebKitWebView* view, gpointer data) {
        // Sizes from the builder win over the page's; when neither gives a positive size, the size
        // stays. The window moves when a coordinate was given or the page asked for a nonzero
        // position. For example, only x = 40 given, with page geometry at (0, 0), moves it to (40,
        // 0).
        auto* r = static_cast<WindowRecord*>(data);
        GdkRectangle geometry{0, 0, 0, 0};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view),
                                              &geometry);
        const auto& asked = *r->spec.opened_for;
        const int width = asked.width ? static_cast<int>(*asked.width) : geometry.width;
        const int height = asked.height ? static_cast<int>(*asked.height) : geometry.height;
        if (width > 0 && height > 0) gtk_window_resize(r->window, width, height);
        const int x = asked.x ? static_cast<int>(*asked.x) : geometry.x;
        const int y = asked.y ? static_cast<int>(*asked.y) : geometry.y;
        if (asked.x || asked.y || geometry.x != 0 || geometry.y != 0) {
            gtk_window_move(r->window, x, y);
        }
        if (r->spec.visible) show(r);
    }

    // A new top-level document: the listeners of the one it replaced are dropped.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        // Committed is when the new document replaces the old one; earlier load events leave the
        // listeners alone.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* self = static_cast<GtkDesktop*>(data);
        if (WindowRecord* r = record_of(view)) self->core_.events.forget_webview(r->label);
    }

    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* r = static_cast<WindowRecord*>(data);
        // Reports a change only when there is a handler and the document has a title.
        if (!r->spec.on_document_title) return;
        const char* title = webkit_web_view_get_title(view);
        // A document without a title has none to report.
        if (!title) return;
        r->spec.on_document_title(Window(r->app, r->label), title);
    }

    static void on_menu_activate(GtkMenuItem*, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        GtkDesktop* self = entry->desktop;
        // tray_app_ is set with the handler in build_tray, before any item is connected.
        if (self->tray_handler_) self->tray_handler_(*self->tray_app_, entry->id);
    }

    static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
        // Logs each change; tray_visible reports the latest one.
        static_cast<GtkDesktop*>(data)->tray_connected_.store(connected != FALSE);
        log(LogLevel::info, "desktop",
            connected ? "the tray icon is shown" : "no notification-area host shows the tray icon");
    }

    App::Core& core_;
    // Owns the records by label; std::less<> lets lookups take other string types.
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
    // Tray items by id, each with one reference of ours.
    std::map<std::string, GtkWidget*> items_;
    // Tray menus under the ids create_menu returned.
    std::map<std::uint64_t, Menu> menus_;
    std::uint64_t next_menu_ = 1;
    AppIndicator* tray_ = nullptr;
    // The application tray's image, removed in exit().
    std::optional<TrayImage> tray_image_;
    std::function<void(const AppHandle&, std::string_view)> tray_handler_;
    std::unique_ptr<AppHandle> tray_app_;
    std::atomic<bool> tray_connected_{false};
    struct ExtraTray {
        AppIndicator* indicator = nullptr;
        GtkMenu* menu = nullptr;
        std::optional<TrayImage> image;
    };
    // Trays made by apply_tray, by id; each owns its indicator, its menu and its image.
    std::map<std::string, ExtraTray, std::less<>> extra_trays_;
    // In order of first show, looked up by place.
    std::vector<PageMenu> page_menus_;
    bool updating_ = false;  // page menu widgets are being changed in place
};

// The GTK file chooser (the desktop portal's where one is configured), opened on the main
// thread and modal to the main window while that is shown; the calling worker waits.
class GtkDialogs final : public DialogFacility {
  public:
    // Holds the desktop weakly; if the desktop is gone when the chooser opens, the chooser has no
    // parent.
    explicit GtkDialogs(std::weak_ptr<GtkDesktop> desktop) : desktop_(std::move(desktop)) {}

    std::optional<PickedItem> pick(const DialogRequest& request) override {
        // Blocks the calling worker until the chooser closes. On the main thread the posted open
        // would run at once, but no response could arrive while the loop is blocked, so that case
        // is fatal. The outcome is shared by this wait and the chooser's response.
        if (on_main_thread()) fatal("a dialog was waited for on the main thread");
        auto outcome = std::make_shared<Outcome>();
        post([desktop = desktop_, request, outcome] { open(desktop.lock(), request, outcome); });
        std::unique_lock lock(outcome->mutex);
        // The predicate covers spurious wake-ups and a finish that happens before the wait starts.
        outcome->closed.wait(lock, [&] { return outcome->done; });
        return std::move(outcome->item);
    }

  private:
    struct Outcome {
        std::mutex mutex;
        std::condition_variable closed;
        bool done = false;
        std::optional<PickedItem> item;
        // The waiter is notified after the lock is released.
        void finish(std::optional<PickedItem> chosen) {
            {
                std::lock_guard lock(mutex);
                item = std::move(chosen);
                done = true;
            }
            closed.notify_all();
        }
    };
    struct Open {
        GtkFileChooserNative* chooser;
        std::shared_ptr<Outcome> outcome;
    };

    static void open(const std::shared_ptr<GtkDesktop>& desktop, const DialogRequest& request,
                     const std::shared_ptr<Outcome>& outcome) {
        const bool folder = request.kind == PickKind::folder;
        // Parented to the window labelled main, and only while that window is shown.
        GtkWindow* parent = desktop ? desktop->shown_window("main") : nullptr;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            request.title.empty() ? nullptr : request.title.c_str(), parent,
            folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
            nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
        // Locations that are not local are allowed; on_response then answers with a URL.
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
        if (!request.starting_folder.empty()) {
            // The chooser takes absolute folders only; "." is the working folder.
            gchar* start = g_canonicalize_filename(request.starting_folder.c_str(), nullptr);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start);
            g_free(start);
        }
        if (request.filter) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter->name.c_str());
            for (const auto& extension : request.filter->extensions) {
                // Each extension becomes a pattern: png gives *.png.
                gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes it
        }
        // Freed by on_response.
        auto* state = new Open{chooser, outcome};
        g_signal_connect(chooser, "response", G_CALLBACK(on_response), state);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    static void on_response(GtkNativeDialog*, gint response, gpointer data) {
        // The state ends here; the chooser's reference is dropped after the outcome is set.
        std::unique_ptr<Open> state(static_cast<Open*>(data));
        std::optional<PickedItem> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(state->chooser))) {
                // A native file answers with its path; any other location answers with its URI.
                char* path = g_file_is_native(file) ? g_file_get_path(file) : nullptr;
                if (path) {
                    chosen = PickedItem{PickedItem::Kind::path, path};
                } else {
                    char* uri = g_file_get_uri(file);
                    chosen = PickedItem{PickedItem::Kind::url, uri ? uri : ""};
                    g_free(uri);
                }
                g_free(path);
                g_object_unref(file);
            }
        }
        state->outcome->finish(std::move(chosen));
        g_object_unref(state->chooser);
    }

    std::weak_ptr<GtkDesktop> desktop_;
};

// The dialog plugin's message boxes (GtkMessageDialog) and file choosers (GtkFileChooserNative,
// the GTK dialog where no portal is configured), parented to the calling window while it is
// shown. Each is shown without blocking; `done` runs on the main thread when it closes.
class GtkNativeDialogs final : public plugins::NativeDialogs {
  public:
    explicit GtkNativeDialogs(std::weak_ptr<GtkDesktop> desktop) : desktop_(std::move(desktop)) {}

    // Callable from any thread: the dialog is made on the main thread, and this returns at once.
    void show_message(plugins::MessageRequest request, plugins::MessageDone done) override {
        post([desktop = desktop_, request = std::move(request), done = std::move(done)]() mutable {
            open_message(desktop.lock(), request, std::move(done));
        });
    }

    void show_file_dialog(plugins::FileDialogRequest request,
                          plugins::FileDialogDone done) override {
        post([desktop = desktop_, request = std::move(request), done = std::move(done)]() mutable {
            open_chooser(desktop.lock(), request, std::move(done));
        });
    }

  private:
    static void open_message(const std::shared_ptr<GtkDesktop>& desktop,
                             const plugins::MessageRequest& request, plugins::MessageDone done) {
        GtkWindow* parent = desktop ? desktop->shown_window(request.window_label) : nullptr;
        const GtkMessageType type =
            request.kind == plugins::MessageKind::warning ? GTK_MESSAGE_WARNING
            : request.kind == plugins::MessageKind::error ? GTK_MESSAGE_ERROR
                                                          : GTK_MESSAGE_INFO;
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                                   GTK_BUTTONS_NONE, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        // With ok buttons only the accept button shows. yes_no and any other setting add a reject
        // button, labelled No or Cancel unless the request names it.
        const bool yes_no = request.buttons == plugins::MessageButtons::yes_no;
        if (request.buttons != plugins::MessageButtons::ok) {
            gtk_dialog_add_button(GTK_DIALOG(dialog),
                                  request.reject_label ? request.reject_label->c_str()
                                  : yes_no             ? "_No"
                                                       : "_Cancel",
                                  GTK_RESPONSE_REJECT);
        }
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              request.accept_label ? request.accept_label->c_str()
                              : yes_no             ? "_Yes"
                                                   : "_OK",
                              GTK_RESPONSE_ACCEPT);
        // Enter chooses accept.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        // done moves to the heap and is freed with the signal connection.
        auto* state = new plugins::MessageDone(std::move(done));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(on_message_response), state,
            [](gpointer p, GClosure*) { delete static_cast<plugins::MessageDone*>(p); },
            GConnectFlags{});
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    static void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
        auto* done = static_cast<plugins::MessageDone*>(data);
        // exchange empties done before calling it, so a second response calls nothing.
        if (*done) std::exchange(*done, nullptr)(response == GTK_RESPONSE_ACCEPT);
        // Destroying the dialog disconnects the handler, which frees done's storage.
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    struct Chooser {
        GtkFileChooserNative* chooser;
        plugins::FileDialogDone done;
    };

    static void open_chooser(const std::shared_ptr<GtkDesktop>& desktop,
                             const plugins::FileDialogRequest& request,
                             plugins::FileDialogDone done) {
        using Mode = plugins::FileDialogMode;
        GtkWindow* parent = desktop ? desktop->shown_window(request.window_label) : nullptr;
        const bool folders =
            request.mode == Mode::open_folder || request.mode == Mode::open_folders;
        // Save, folder selection for one or many folders, or open for one or many files.
        const GtkFileChooserAction action = request.mode == Mode::save
                                                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                        parent, action, nullptr, nullptr);
        auto* file_chooser = GTK_FILE_CHOOSER(chooser);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
        gtk_file_chooser_set_select_multiple(
            file_chooser, request.mode == Mode::open_files || request.mode == Mode::open_folders);
        if (request.mode == Mode::save)
            gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
        // Canonicalized against the working folder. An existing folder opens there. For save, an
        // existing parent folder is opened and the name prefilled, so /tmp/out.txt opens /tmp with
        // out.txt. Otherwise the file is preselected.
        if (request.default_path && !request.default_path->empty()) {
            gchar* path = g_canonicalize_filename(request.default_path->c_str(), nullptr);
            if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(file_chooser, path);
            } else if (request.mode == Mode::save) {
                gchar* folder = g_path_get_dirname(path);
                gchar* name = g_path_get_basename(path);
                if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
                    gtk_file_chooser_set_current_folder(file_chooser, folder);
                }
                gtk_file_chooser_set_current_name(file_chooser, name);
                g_free(folder);
                g_free(name);
            } else {
                gtk_file_chooser_set_filename(file_chooser, path);
            }
            g_free(path);
        }
        for (const auto& wanted : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, wanted.name.c_str());
            for (const auto& extension : wanted.extensions) {
                gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            }
            gtk_file_chooser_add_filter(file_chooser, filter);  // takes it
        }
        auto* state = new Chooser{chooser, std::move(done)};
        g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), state);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    static void on_chooser_response(GtkNativeDialog*, gint response, gpointer data) {
        std::unique_ptr<Chooser> state(static_cast<Chooser*>(data));
        // Empty means cancelled. An accept that yields no local path is reported the same way.
        std::optional<std::vector<std::string>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(state->chooser));
            for (GSList* it = files; it; it = it->next) {
                auto* file = static_cast<GFile*>(it->data);
                // Only local paths are answers; a remote location has none.
                if (char* path = g_file_get_path(file)) {
                    chosen->emplace_back(path);
                    g_free(path);
                }
            }
            g_slist_free_full(files, g_object_unref);
            if (chosen->empty()) chosen.reset();
        }
        if (state->done) state->done(std::move(chosen));
        g_object_unref(state->chooser);
    }

    std::weak_ptr<GtkDesktop> desktop_;
};

// The scheme handler: data is the desktop pointer given at registration.
void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkDesktop*>(data)->on_scheme_request(request);
}

}  // namespace

Result<void> start(App::Core& core) {
    // Claims the main thread and opens the display. Then it makes the desktop and hands it to the
    // Core, with an event plugin that delivers through it. It registers the bridge scheme on the
    // default web context and manages both dialog facilities. It must run before any window is
    // built, because views use that context.
    mark_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    auto desktop = std::make_shared<GtkDesktop>(core);
    core.desktop = desktop;
    core.app = AppHandle::with_desktop(desktop, core.state);
    core.event_plugin = std::make_unique<bridge::EventPlugin>(
        core.events,
        [desktop](std::vector<bridge::Delivery> d) { desktop->deliver(std::move(d)); });
    core.routes.event_plugin = core.event_plugin.get();

    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme(bridge::kScheme);
    // The desktop goes in as a raw pointer; the Core's shared_ptr keeps it alive.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme, desktop.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme is treated as secure, so secure pages may call it, and as CORS-enabled, so page
    // requests to it follow the response's access-control headers.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    core.app.manage<DialogFacility>(std::make_shared<GtkDialogs>(desktop));
    core.app.manage<plugins::NativeDialogs>(std::make_shared<GtkNativeDialogs>(desktop));
    return {};
}

// The first task runs once, at high idle priority, after the loop starts; its function object is
// deleted when the source is removed. When gtk_main returns, streams are flushed and the process
// ends with code 0 without running destructors.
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
