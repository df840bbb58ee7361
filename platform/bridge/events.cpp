#include "platform/bridge/events.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace platform::bridge {

namespace {

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string invalid_event_name(std::string_view command) {
    std::string text = "invalid args `event` for command `";
    text.append(command).append(
        "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return text;
}

Result<std::string> decode_event_name(const PageCall& call, std::string_view command) {
    auto name = decode_text(call.args, command, "event");
    if (!name) return name;
    if (!is_valid_event_name(*name)) return fail(invalid_event_name(command));
    return name;
}

Json payload_of(const PageCall& call) {
    const Json* payload = call.args.member("payload");
    return payload ? *payload : Json(nullptr);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string origin_of_caller(std::string_view page_url) {
    if (page_url.ends_with('/')) page_url.remove_suffix(1);
    return std::string(page_url);
}

std::uint64_t EventHub::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listener.id = next_id_++;
    listeners_.push_back(std::move(listener));
    return listeners_.back().id;
}

bool EventHub::unlisten(std::string_view webview, std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.id == id && l.webview == webview && l.event == event;
    });
    if (it == listeners_.end()) return false;
    listeners_.erase(it);
    return true;
}

void EventHub::forget_webview(std::string_view webview) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
}

std::uint64_t EventHub::document_of(std::string_view webview) const {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(webview);
    return it == documents_.end() ? 0 : it->second;
}

std::uint64_t EventHub::replace_document(std::string_view webview) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
    auto it = documents_.find(webview);
    if (it == documents_.end()) it = documents_.emplace(std::string(webview), 0).first;
    return it->second++;
}

std::vector<Listener> EventHub::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
}

std::vector<Delivery> EventHub::deliveries(std::string_view event, const Json& payload,
                                           std::optional<std::string_view> target_window) const {
    // web view -> origin -> targets, in registration order within each.
    std::map<std::string, std::map<std::string, Json>> groups;
    {
        std::lock_guard lock(mutex_);
        for (const auto& l : listeners_) {
            if (l.event != event) continue;
            if (target_window && l.window != *target_window) continue;
            Json& targets = groups[l.webview][l.origin];
            if (targets.is_null()) targets = Json::array();
            targets.push_back({{"doc", l.document}, {"key", l.key}, {"id", l.id}});
        }
    }
    std::vector<Delivery> out;
    if (groups.empty()) return out;
    const std::string head =
        "(()=>{const e=" + dump(Json(std::string(event))) + ",p=" + dump(payload) + ",g=";
    // Posts to the window and every frame below it; postMessage drops it for any frame whose
    // origin is not the listener's.
    constexpr std::string_view tail =
        ";const walk=(w,f)=>{f(w);for(let i=0;i<w.frames.length;i++)walk(w.frames[i],f);};"
        "for(const [o,t] of g){const d={agentBridgeEvent:{event:e,payload:p,targets:t}};"
        "walk(window,w=>{try{w.postMessage(d,o);}catch(_){}});}})();";
    for (auto& [webview, by_origin] : groups) {
        Json pairs = Json::array();
        for (auto& [origin, targets] : by_origin) pairs.push_back({origin, std::move(targets)});
        std::string script = head;
        script += dump(pairs);
        script += tail;
        out.push_back({webview, std::move(script)});
    }
    return out;
}

bool EventPlugin::handle(std::string_view command, PageCall& call) {
    if (command == "listen") {
        auto event = decode_event_name(call, command);
        if (!event) return reject(call, Json(std::move(event).error())), true;
        auto document = decode_text(call.args, command, "document");
        if (!document) return reject(call, Json(std::move(document).error())), true;
        auto key = decode_u64(call.args, command, "handler");
        if (!key) return reject(call, Json(std::move(key).error())), true;
        const auto id =
            hub_.listen({0, std::move(event).value(), call.webview_label, call.window_label,
                         origin_of_caller(call.page_url), std::move(document).value(), *key});
        resolve(call, Json(id));
        return true;
    }
    if (command == "unlisten") {
        auto event = decode_event_name(call, command);
        if (!event) return reject(call, Json(std::move(event).error())), true;
        auto id = decode_u64(call.args, command, "eventId");
        if (!id) return reject(call, Json(std::move(id).error())), true;
        // Removing a listener that is already gone is not an error.
        static_cast<void>(hub_.unlisten(call.webview_label, *event, *id));
        resolve(call, nullptr);
        return true;
    }
    if (command == "emit") {
        auto event = decode_event_name(call, command);
        if (!event) return reject(call, Json(std::move(event).error())), true;
        deliver_(hub_.deliveries(*event, payload_of(call)));
        resolve(call, nullptr);
        return true;
    }
    if (command == "emit_to") {
        auto target = decode_text(call.args, command, "target");
        if (!target) return reject(call, Json(std::move(target).error())), true;
        auto event = decode_event_name(call, command);
        if (!event) return reject(call, Json(std::move(event).error())), true;
        deliver_(hub_.deliveries(*event, payload_of(call), *target));
        resolve(call, nullptr);
        return true;
    }
    return false;
}

}  // namespace platform::bridge
