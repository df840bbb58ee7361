// The page bridge's scheme: a call from a web view is read here, routed, and answered.

#include "platform/desktop/gtk/desktop.hpp"

#include "platform/bridge/bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// The answer's body as a stream over byte blocks that own their containers: an answer is not
// copied on its way to WebKit, nor joined to the frame around it.
class BodyStream {
  public:
    BodyStream() : stream_(G_MEMORY_INPUT_STREAM(g_memory_input_stream_new())) {}

    template <class Container>
    BodyStream&& add(Container data) && {
        auto* owned = new Container(std::move(data));
        add_bytes(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); },
            owned));
        return std::move(*this);
    }
    BodyStream&& add_static(std::string_view text) && {
        add_bytes(g_bytes_new_static(text.data(), text.size()));
        return std::move(*this);
    }

    // The stream and its size, for one response; the caller owns the reference.
    GInputStream* release() { return G_INPUT_STREAM(std::exchange(stream_, nullptr)); }
    gint64 size() const { return size_; }

    BodyStream(BodyStream&& other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)), size_(other.size_) {}
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;
    BodyStream& operator=(BodyStream&&) = delete;
    ~BodyStream() {
        if (stream_) g_object_unref(stream_);
    }

  private:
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
    SchemeAnswer(WebKitURISchemeRequest* request, WebKitWebView* view) : pending_(new Pending{}) {
        pending_->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        g_weak_ref_init(&pending_->view, view);
    }
    ~SchemeAnswer() override {
        if (pending_) finish(std::nullopt);
    }
    SchemeAnswer(const SchemeAnswer&) = delete;
    SchemeAnswer& operator=(const SchemeAnswer&) = delete;

    void resolve(Json value) override {
        if (value.is_binary()) {
            std::vector<std::uint8_t>& bytes = value.get_binary();
            return finish(Body(BodyStream().add(std::move(bytes)), true));
        }
        finish(Body(BodyStream().add(bridge::encode_answer(true, value)), false));
    }
    // The text goes as it is, between the frame's two parts: a listing of megabytes is neither
    // read back, nor written again, nor copied.
    void resolve_json_text(std::string json_text) override {
        const auto [head, tail] = bridge::resolved_frame();
        finish(
            Body(BodyStream().add_static(head).add(std::move(json_text)).add_static(tail), false));
    }
    void reject(Json value) override {
        finish(Body(BodyStream().add(bridge::encode_answer(false, value)), false));
    }

  private:
    struct Pending {
        WebKitURISchemeRequest* request = nullptr;
        GWeakRef view;
    };
    // Carried through post(), which copies its work: a plain reference, taken by respond().
    struct Body {
        Body(BodyStream body, bool raw) : size(body.size()), stream(body.release()), bytes(raw) {}
        gint64 size;
        GInputStream* stream;
        bool bytes;  // raw bytes for the page, not JSON
    };

    // The answer's text is made on the calling thread; WebKit is touched on the main thread.
    // None finishes a call that ended without an answer as a failed request.
    void finish(std::optional<Body> body) {
        Pending* pending = std::exchange(pending_, nullptr);
        if (!pending) return;  // answered already
        post([pending, body]() mutable {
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
                g_object_unref(view);
            }
            if (body) g_object_unref(body->stream);
            g_weak_ref_clear(&pending->view);
            g_object_unref(pending->request);
            delete pending;
        });
    }

  public:
    static void respond(WebKitURISchemeRequest* request, int status, std::string body,
                        bool preflight) {
        BodyStream text = BodyStream().add(std::move(body));
        const gint64 size = text.size();
        GInputStream* stream = text.release();
        respond(request, status, stream, size, preflight, false);
        g_object_unref(stream);
    }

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

// At most `max` bytes of the request's body; a read that fails fails the whole body, which is
// never handed on cut short.
Result<std::string> read_body(WebKitURISchemeRequest* request, std::size_t max) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    GError* error = nullptr;
    constexpr std::size_t kBlock = 65536;
    while (body.size() < max) {
        const std::size_t at = body.size();
        body.resize(at + std::min(kBlock, max - at));
        const gssize n =
            g_input_stream_read(stream, body.data() + at, body.size() - at, nullptr, &error);
        body.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
        if (n <= 0) break;
    }
    g_object_unref(stream);
    if (error) {
        std::string reason = error->message;
        g_error_free(error);
        return fail(std::move(reason));
    }
    return body;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkDesktop*>(data)->on_scheme_request(request);
}

}  // namespace

void GtkDesktop::on_scheme_request(WebKitURISchemeRequest* request) {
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
    if (WindowRecord* record = record_of(view); record && find(record->label) == record) {
        call.webview_label = record->label;
        call.window_label = record->label;
    }
    if (auto reply = bridge::reply_without_call(call)) {
        SchemeAnswer::respond(request, reply->status, std::move(reply->body), reply->preflight);
        return;
    }
    call.read_body = [request](std::size_t max) { return read_body(request, max); };
    bridge::route(core_.routes, std::move(call), core_.app,
                  std::make_unique<SchemeAnswer>(request, view));
}

void register_bridge_scheme(GtkDesktop* desktop) {
    WebKitWebContext* context = desktop->web_context();
    const std::string scheme(bridge::kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme, desktop, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::desktop::gtk
