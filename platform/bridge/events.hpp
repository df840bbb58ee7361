#pragma once
// App-wide events for pages. A listener belongs to the document that registered it: the bridge
// script of each document makes a random document id and sends it with listen, and an event is
// handed over by a script that posts it, with the target document ids, only to frames of the
// listener's origin; the bridge script of a document picks out its own. A document that is
// replaced gets a new id, so the listeners of the old one are never reached again, and the
// backend drops every listener of a web view when its top-level document is replaced.
//
// The hub also numbers each web view's top-level documents, so that what a call opens can end
// with the document that made it (the bridge stamps each call with the current number).
//
// Delivery scripts run in an isolated script world of the web view's top-level frame, so the
// page there (which may be another site) can neither see nor change them.

#include "platform/base/json.hpp"
#include "platform/ipc/page_call.hpp"
#include "platform/plugin/plugin.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bridge {

// The script world of the delivery scripts.
inline constexpr char kDeliveryWorld[] = "agent-bridge";

struct Listener {
    std::uint64_t id = 0;
    std::string event;
    std::string webview;
    std::string window;
    std::string origin;     // the frames the event may be posted to
    std::string document;   // the registering document's id
    std::uint64_t key = 0;  // the document's own number for the handler
};

// The script that hands one event to listeners of one web view.
struct Delivery {
    std::string webview;
    std::string script;
};

// Event names: alphanumerics, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);

// The listener table; safe to use from any thread.
class EventHub {
  public:
    std::uint64_t listen(Listener listener);  // the listener's id is assigned here
    // Removes the web view's listener of that id for that event; false when there is none.
    bool unlisten(std::string_view webview, std::string_view event, std::uint64_t id);
    // The web view is gone: its listeners are dropped.
    void forget_webview(std::string_view webview);

    // The number of the web view's current top-level document: 0 until the first commits, then
    // one more for each new one.
    std::uint64_t document_of(std::string_view webview) const;
    // A new top-level document committed in the web view: the listeners are dropped and the
    // number moves on. Returns the number of the document that ended.
    std::uint64_t replace_document(std::string_view webview);

    // The scripts that deliver the event to its listeners, one per web view; with a target,
    // to the listeners in windows of that label only.
    std::vector<Delivery> deliveries(std::string_view event, const Json& payload,
                                     std::optional<std::string_view> target_window = {}) const;

    std::vector<Listener> listeners() const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::vector<Listener> listeners_;
    std::map<std::string, std::uint64_t, std::less<>> documents_;
};

// Hands deliveries over to the web views (the backend posts them to the main thread).
using DeliverFn = std::function<void(std::vector<Delivery>)>;

// The framework's "event" facility: listen, unlisten, emit, emit_to. The caller's web view,
// window and origin come from the call (that is, from its request), never from its arguments.
class EventPlugin final : public Plugin {
  public:
    EventPlugin(EventHub& hub, DeliverFn deliver) : hub_(hub), deliver_(std::move(deliver)) {}
    std::string_view name() const override { return "event"; }
    bool handle(std::string_view command, PageCall& call) override;

  private:
    EventHub& hub_;
    DeliverFn deliver_;
};

// The origin part of a caller URL made by caller_url ("https://host/" -> "https://host").
std::string origin_of_caller(std::string_view page_url);

}  // namespace platform::bridge
