#pragma once
// The page bridge without the display: reading a page's call from its request, admitting it by
// the page permissions, routing it to a plugin or the command handler, and the answer's form.
// The backend's scheme handler feeds it requests and carries the answers back.
//
// A call is a POST to agent-ipc://localhost/<percent-encoded command>. The body is the JSON
// arguments, or raw bytes when the content type is application/octet-stream. The answer is an
// HTTP 200 with {"ok":true,"value":...} or {"ok":false,"error":...}.

#include "platform/app/app_handle.hpp"
#include "platform/bridge/events.hpp"
#include "platform/config/page_permissions.hpp"
#include "platform/ipc/page_call.hpp"
#include "platform/plugin/plugin.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::bridge {

inline constexpr std::string_view kScheme = "agent-ipc";
inline constexpr std::string_view kBytesContentType = "application/octet-stream";

// The largest body a call may have, JSON or raw bytes. Every call the page scripts make is far
// below it: the largest are pictures handed over as arrays of byte values, which the bound on
// the number of values (kMaxArgsValues) keeps to about 16 MB. Larger bodies are refused before
// more of them is read.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Reads the request's body: all of it, or its first `max` bytes when it is longer; a failed
// read gives the system's description.
using BodyReader = std::function<Result<std::string>(std::size_t max)>;

// One request of the scheme, as the backend reads it. Only the request itself speaks for the
// caller; nothing in the body does.
struct Request {
    std::string method;
    std::string path;                         // as requested, percent-encoded, with its "/"
    std::optional<std::string> origin;        // the Origin header
    std::optional<std::string> content_type;  // the Content-Type header
    // Called once at most, for a call that is admitted and has someone to serve it; none for a
    // request without a body.
    BodyReader read_body;
    // The agent web view the request came from, and its window; none when it came from
    // anything else (a worker, a view the application did not build).
    std::optional<std::string> webview_label;
    std::string window_label;
};

// A reply that is not an answer to a call: nothing runs for these requests.
struct HttpReply {
    int status = 200;
    std::string body;
    bool preflight = false;  // carries the CORS allowances of a preflight
};

// The request path that asks which agent web view the request comes from.
inline constexpr std::string_view kViewLabelPath = "/.view-label";

// The reply for a request that carries no call (not a POST, not from an agent web view, or the
// view-label question); none for a call, which goes to route().
std::optional<HttpReply> reply_without_call(const Request& request);

// Wraps a script meant for the top-level frame of one web view only. WebKit gives a pop-up the
// user scripts of its opener, so each document asks (synchronously, at document start) which
// web view it is in and runs the script only in the view of that label.
std::string top_frame_script_for(std::string_view webview_label, std::string_view script);

// The answer's body.
std::string encode_answer(bool resolved, const Json& value);
// What goes before and after a value already written as JSON text (compact, valid UTF-8, as
// encode_answer writes it) to make a resolved answer: the text itself is sent as it is.
struct AnswerFrame {
    std::string_view head;
    std::string_view tail;
};
AnswerFrame resolved_frame();

// The command name of a request path: "/" removed, percent-decoded.
std::string command_of(std::string_view path);

// The caller's URL as the check sees it: the origin followed by "/"; empty (no remote grant
// matches) for a missing origin or the opaque origin "null".
std::string caller_url(const std::optional<std::string>& origin);

// Serves the calls the plugins do not: true when it took the call.
using CommandHandler = std::function<bool(PageCall&)>;

struct Routes {
    const PagePermissions* permissions = nullptr;
    const PluginRegistry* plugins = nullptr;  // the application's plugins
    Plugin* event_plugin = nullptr;           // the framework's own "event" facility
    CommandHandler command_handler;
    const EventHub* documents = nullptr;  // numbers the calling document; none: always 0
};

// Stamps the call with its document's number, admits it by the page permissions, then hands it
// to its plugin or the command handler; a name that none serves is rejected with
// command_not_found_text. The body is read only after that, for an admitted call whose plugin
// is registered (or, for a name without "plugin:", when there is a command handler); a body
// over kMaxBodyBytes or a failed read rejects the call with the invalid-args text for `args`
// ("the body is larger than 64 MiB", "the body could not be read: <reason>"), and nothing
// runs. The body is let go before the call is handed on. The call is answered once, now or
// later by the work it was moved into. The request must be a call (see reply_without_call).
void route(const Routes& routes, Request request, const AppHandle& app,
           std::unique_ptr<AnswerChannel> answer);

}  // namespace platform::bridge
