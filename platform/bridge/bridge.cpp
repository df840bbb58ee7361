#include "platform/bridge/bridge.hpp"

#include "platform/url/url.hpp"

#include <utility>

namespace platform::bridge {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The media type of a Content-Type value, without parameters, trimmed and lower-cased.
std::string media_type(std::string_view value) {
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string out;
    out.reserve(value.size());
    for (char c : value) out += lower_ascii(c);
    return out;
}

// The body goes out of scope here: what the call keeps is its arguments.
Result<PageArgs> read_args(const Request& request, std::string_view command) {
    if (!request.read_body) return PageArgs::from_json(Json::object());
    // One byte past the limit tells a body over it from one that fills it.
    auto body = request.read_body(kMaxBodyBytes + 1);
    if (!body)
        return fail(
            invalid_args_text(command, "args", "the body could not be read: " + body.error()));
    if (body->size() > kMaxBodyBytes) {
        return fail(invalid_args_text(
            command, "args",
            "the body is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB"));
    }
    if (request.content_type && media_type(*request.content_type) == kBytesContentType) {
        return PageArgs::from_bytes(std::vector<std::uint8_t>(body->begin(), body->end()));
    }
    if (body->empty()) return PageArgs::from_json(Json::object());
    return PageArgs::parse(*body, command);
}

}  // namespace

std::optional<HttpReply> reply_without_call(const Request& request) {
    if (request.method == "OPTIONS") return HttpReply{204, {}, true};
    if (request.method != "POST") {
        return HttpReply{405, "page calls are POST requests", false};
    }
    if (!request.webview_label) {
        return HttpReply{403, "the request does not come from a page of the application", false};
    }
    if (request.path == kViewLabelPath) {
        return HttpReply{200, encode_answer(true, Json(*request.webview_label)), false};
    }
    return std::nullopt;
}

std::string top_frame_script_for(std::string_view webview_label, std::string_view script) {
    std::string out =
        "(()=>{if(window.top!==window)return;let v=null;try{const x=new XMLHttpRequest();"
        "x.open(\"POST\",\"agent-ipc://localhost";
    out.append(kViewLabelPath);
    out += "\",false);x.send();if(x.status===200)v=JSON.parse(x.responseText).value;}catch(_){}";
    out += "if(v!==" + Json(std::string(webview_label)).dump() + ")return;\n";
    out.append(script);
    out += "\n})();";
    return out;
}

std::string encode_answer(bool resolved, const Json& value) {
    std::string body = resolved ? std::string(resolved_frame().head) : R"({"ok":false,"error":)";
    // Written straight into the body: a large answer is not copied once more.
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, std::string>(body), ' ',
        Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    body += resolved_frame().tail;
    return body;
}

AnswerFrame resolved_frame() { return {R"({"ok":true,"value":)", "}"}; }

std::string command_of(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    return url::percent_decode(path);
}

std::string caller_url(const std::optional<std::string>& origin) {
    if (!origin || origin->empty() || *origin == "null") return {};
    return *origin + "/";
}

void route(const Routes& routes, Request request, const AppHandle& app,
           std::unique_ptr<AnswerChannel> answer) {
    const std::string url = caller_url(request.origin);
    PageCall call{command_of(request.path),
                  PageArgs::from_json(Json::object()),
                  *request.webview_label,
                  app,
                  std::move(answer),
                  request.window_label,
                  url};
    if (routes.documents) call.document = routes.documents->document_of(call.webview_label);

    const PageCaller caller{PageCaller::Origin::remote, call.page_url, call.window_label,
                            call.webview_label};
    if (auto admitted = check_page_call(*routes.permissions, call.command, caller); !admitted) {
        return reject(call, Json(std::move(admitted).error()));
    }

    // Who serves the call is known before its body is read: nothing is read for a call that
    // nothing serves.
    const auto name = split_plugin_command(call.command);
    Plugin* plugin = nullptr;
    std::string plugin_command;  // a copy: a plugin may move call.command away with the call
    if (name) {
        plugin = name->plugin == "event" ? routes.event_plugin : nullptr;
        if (!plugin && routes.plugins) plugin = routes.plugins->find(name->plugin);
        plugin_command = name->command;
    }
    if (name ? !plugin : !routes.command_handler) {
        return reject(call, Json(command_not_found_text(call.command)));
    }

    auto args = read_args(request, call.command);
    if (!args) return reject(call, Json(std::move(args).error()));
    call.args = std::move(args).value();

    const bool served =
        plugin ? plugin->handle(plugin_command, call) : routes.command_handler(call);
    if (!served) reject(call, Json(command_not_found_text(call.command)));
}

}  // namespace platform::bridge
