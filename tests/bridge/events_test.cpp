// Page events: the listener table of the event facility, and the two scripts that carry an
// event to its page (the delivery script and the page's bridge script), run in JavaScriptCore
// against a stand-in of the page's window.

#include "platform/bridge/events.hpp"
#include "platform/bridge/page_script.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

namespace {

using platform::Json;
using platform::bridge::Delivery;

// Runs scripts in one JavaScript context; results come back as JSON texts.
class Js {
  public:
    // Each instance owns a fresh context, so the scripts run through one Js share globals such as
    // window, received and listeners, while two Js objects share nothing.
    Js() : context_(jsc_context_new()) {}
    ~Js() { g_object_unref(context_); }
    // Copying is deleted because the destructor releases the one reference taken in the
    // constructor; two copies would release it twice.
    Js(const Js&) = delete;
    Js& operator=(const Js&) = delete;

    // Evaluates the script; a thrown exception fails the test.
    void run(const std::string& script) {
        JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
        if (JSCException* e = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_report(e);
            // Clearing matters because the context keeps its last exception, so without it every
            // later run on the same context would report this failure again.
            jsc_context_clear_exception(context_);
        }
        g_object_unref(value);
    }

    // The value crosses into C++ as JSON text, so only what JSON.stringify keeps comes back:
    // functions and undefined members vanish, and a top-level undefined reads as null through the
    // fallback below.
    Json json(const std::string& expression) {
        JSCValue* value =
            jsc_context_evaluate(context_, ("JSON.stringify(" + expression + ")").c_str(), -1);
        char* text = jsc_value_to_string(value);
        // The parse is told not to throw, so text that is not JSON gives a value that fails the
        // test's comparison instead of aborting the test.
        Json out = Json::parse(text ? text : "null", nullptr, false);
        g_free(text);
        g_object_unref(value);
        return out;
    }

  private:
    JSCContext* context_;
};

class EventFacility : public ::testing::Test {
  protected:
    // The plugin's sender is replaced by a recorder: each emit or emit_to adds one batch of
    // deliveries to delivered_, even an empty batch for a target with no listeners.
    EventFacility()
        : plugin_(hub_, [this](std::vector<Delivery> d) { delivered_.push_back(std::move(d)); }) {}

    // One call of the facility from a page; returns its one answer.
    test_support::AnswerLog::Answer call(const std::string& command, Json args,
                                         const std::string& webview = "main",
                                         const std::string& page_url = "https://app.example/") {
        platform::PageCall c{"plugin:event|" + command,
                             platform::PageArgs::from_json(args),
                             webview,
                             test_support::make_recording_app().first,
                             log_.channel(command),
                             webview,
                             page_url};
        // Every command sent here is one the facility knows, so handle takes each one, including
        // those whose arguments are then rejected.
        EXPECT_TRUE(plugin_.handle(command, c));
        const auto answers = log_.answers();
        // The answer is read as soon as handle returns, so this relies on the facility answering
        // before it returns.
        return answers.back();
    }

    // Reads only the latest batch, so at least one emit must have happened before this is called.
    std::vector<std::string> webviews_of_last() const {
        std::vector<std::string> out;
        for (const auto& d : delivered_.back()) out.push_back(d.webview);
        return out;
    }

    // hub_ and delivered_ are declared before plugin_, so both exist when the constructor hands
    // them to plugin_.
    platform::bridge::EventHub hub_;
    std::vector<std::vector<Delivery>> delivered_;
    platform::bridge::EventPlugin plugin_;
    test_support::AnswerLog log_;
};

TEST_F(EventFacility, ListenersAreReachedByEventWindowAndUntilRemoved) {
    const auto main_id = call("listen", {{"event", "ping"}, {"document", "d1"}, {"handler", 1}});
    ASSERT_TRUE(main_id.resolved) << main_id.value.dump();
    const auto popup_id =
        call("listen", {{"event", "ping"}, {"document", "d2"}, {"handler", 1}}, "auth-popup-0");
    ASSERT_TRUE(popup_id.resolved);
    // Each listen resolves with an id, and the two web views get different ids.
    EXPECT_NE(main_id.value, popup_id.value);
    // A listener of another event, which none of the ping emits below may reach.
    ASSERT_TRUE(call("listen", {{"event", "other"}, {"document", "d1"}, {"handler", 2}}).resolved);

    EXPECT_TRUE(call("emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}).resolved);
    // emit reaches every web view that has a ping listener, and auth-popup-0 comes before main in
    // the batch.
    EXPECT_EQ(webviews_of_last(), (std::vector<std::string>{"auth-popup-0", "main"}));
    EXPECT_TRUE(call("emit_to", {{"target", "auth-popup-0"}, {"event", "ping"}}).resolved);
    EXPECT_EQ(webviews_of_last(), std::vector<std::string>{"auth-popup-0"});
    // A target without listeners still resolves and yields an empty batch, not no batch.
    EXPECT_TRUE(call("emit_to", {{"target", "nobody"}, {"event", "ping"}}).resolved);
    EXPECT_TRUE(webviews_of_last().empty());

    // Only the web view that registered a listener removes it.
    EXPECT_TRUE(
        call("unlisten", {{"event", "ping"}, {"eventId", main_id.value}}, "auth-popup-0").resolved);
    // The pop-up named main's id, so nothing was removed and all three listeners remain.
    EXPECT_EQ(hub_.listeners().size(), 3u);
    EXPECT_TRUE(call("unlisten", {{"event", "ping"}, {"eventId", main_id.value}}).resolved);
    call("emit", {{"event", "ping"}});
    EXPECT_EQ(webviews_of_last(), std::vector<std::string>{"auth-popup-0"});

    // Dropping a web view removes all of its listeners at once, without any unlisten call.
    hub_.forget_webview("auth-popup-0");
    call("emit", {{"event", "ping"}});
    EXPECT_TRUE(webviews_of_last().empty());
    ASSERT_EQ(hub_.listeners().size(), 1u);
    // Only main's listener of "other" is left, and its origin is the page URL without the path.
    EXPECT_EQ(hub_.listeners()[0].origin, "https://app.example");
}

TEST_F(EventFacility, FaultyArgumentsAreRejectedAndRegisterNothing) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Shared tail of the event-name message; the backtick that closes the command name in each
    // case opens this string.
    const std::string bad_name =
        "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    // The empty name fails like "a b"; a handler of -1 fails because handler ids are unsigned.
    const std::vector<Case> cases = {
        {"listen",
         {{"event", "a b"}, {"document", "d"}, {"handler", 1}},
         "invalid args `event` for command `listen" + bad_name},
        {"listen",
         {{"event", ""}, {"document", "d"}, {"handler", 1}},
         "invalid args `event` for command `listen" + bad_name},
        {"listen",
         {{"event", "ok"}, {"handler", 1}},
         "invalid args `document` for command `listen`: command listen missing required key "
         "document"},
        {"listen",
         {{"event", "ok"}, {"document", "d"}, {"handler", -1}},
         "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u64"},
        {"emit", {{"event", "x<y"}}, "invalid args `event` for command `emit" + bad_name},
        {"emit_to",
         {{"event", "ok"}},
         "invalid args `target` for command `emit_to`: command emit_to missing required key "
         "target"},
        {"unlisten",
         {{"event", "ok"}},
         "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
         "eventId"},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.resolved) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.value, c.error);
    }
    // Rejected arguments leave no trace: no listener is registered and no batch is sent, not even
    // an empty one.
    EXPECT_TRUE(hub_.listeners().empty());
    EXPECT_TRUE(delivered_.empty());
}

TEST(EventNames, Alphabet) {
    for (const char* ok : {"a", "ibt-created", "upload-progress", "ns:event/x_1"}) {
        EXPECT_TRUE(platform::bridge::is_valid_event_name(ok)) << ok;
    }
    // "é" fails because the alphabet is ASCII letters and digits plus the four marks; the dot and
    // the quote fail too.
    for (const char* bad : {"", "a b", "a.b", "a\"b", "é"}) {
        EXPECT_FALSE(platform::bridge::is_valid_event_name(bad)) << bad;
    }
}

// A window of one origin with child frames; postMessage keeps what reaches it, dropping a
// message whose target origin is not the frame's, as a browser does.
constexpr char kFakeFrames[] = R"js(
var received = [];
function frame(name, origin, children) {
  const w = { name, origin, frames: children, postMessage(data, target) {
    if (target === origin) received.push({ name, data: JSON.parse(JSON.stringify(data)) });
  } };
  children.forEach((c, i) => { w.frames[i] = c; });
  return w;
}
var window = frame("top", "https://app.example", [
  frame("foreign", "https://ads.example", [frame("foreign-inner", "https://app.example", [])]),
  frame("same", "https://app.example", [frame("same-inner", "https://app.example", [])]),
]);
)js";

TEST(DeliveryScript, PostsOnlyToFramesOfTheListenersOrigin) {
    platform::bridge::EventHub hub;
    // The first field is left 0; the delivery below shows the hub gave this listener id 1, while
    // key 4 is the page's handler key.
    hub.listen({0, "ping", "main", "main", "https://app.example", "doc-a", 4});
    hub.listen({0, "ping", "main", "main", "https://ads.example", "doc-b", 1});
    hub.listen({0, "ping", "popup", "popup", "https://app.example", "doc-c", 1});
    // The payload holds </script> and U+2028 to check that the script carries them as data and
    // they arrive unchanged.
    const auto deliveries = hub.deliveries("ping", {{"text", "</script>\u2028"}});
    // One delivery per web view: main's two listeners share one script, and the pop-up's listener
    // gets the other.
    ASSERT_EQ(deliveries.size(), 2u);
    ASSERT_EQ(deliveries[0].webview, "main");

    Js js;
    js.run(kFakeFrames);
    // The fake frames must be defined first, because the delivery script walks window and its
    // frames.
    js.run(deliveries[0].script);
    const Json received = js.json("received");
    std::vector<std::string> names;
    for (const auto& r : received) names.push_back(r["name"]);
    // The app origin's frames anywhere in the tree, the ad origin's frame; nothing else.
    EXPECT_EQ(names,
              (std::vector<std::string>{"foreign", "top", "foreign-inner", "same", "same-inner"}));
    // Index 0 is the ad-origin frame, carrying only doc-b's target; index 1 is the top frame, the
    // first post for the app origin.
    const Json& event = received[1]["data"]["agentBridgeEvent"];
    EXPECT_EQ(event["event"], "ping");
    EXPECT_EQ(event["payload"], Json({{"text", "</script>\u2028"}}));
    // Each target names the document, the handler key and the listener id, so a page can pick out
    // its own listeners.
    EXPECT_EQ(event["targets"], Json::parse(R"([{"doc":"doc-a","key":4,"id":1}])"));
    EXPECT_EQ(received[0]["data"]["agentBridgeEvent"]["targets"][0]["doc"], "doc-b");
}

// The page's window for the bridge script: fetch answers from a queue and keeps the requests.
constexpr char kFakePage[] = R"js(
var requests = [], answers = [], listeners = [], got = [], outcomes = [];
var window = {
  crypto: { getRandomValues(a) { for (let i = 0; i < a.length; i++) a[i] = i; return a; } },
  fetch(url, init) {
    requests.push({ url, method: init.method, headers: init.headers || null,
                    body: typeof init.body === "string" ? init.body : "bytes" });
    const answer = answers.shift();
    return Promise.resolve({ status: 200, text: () => Promise.resolve(answer) });
  },
  addEventListener(type, fn) { listeners.push({ type, fn }); },
};
function message(data) {
  let stopped = false;
  listeners.forEach((l) => l.fn({ data, stopImmediatePropagation() { stopped = true; } }));
  return stopped;
}
)js";

TEST(PageScript, InvokeListenAndDeliveryToTheOwnDocumentOnly) {
    Js js;
    js.run(kFakePage);
    // The bridge script is run after the fake page, so it installs itself on that window and
    // registers its message listener there.
    js.run(std::string(platform::bridge::kPageScript));
    // The answers are queued in the order of the four fetches below; the fake fetch takes one
    // answer for each request.
    js.run(R"js(
      answers.push('{"ok":true,"value":"/dir"}', '{"ok":false,"error":"Command x not found"}',
                   '{"ok":true,"value":null}', '{"ok":true,"value":7}');
      window.agentBridge.invoke("get_telemetry_dir").then((v) => outcomes.push(["ok", v]));
      window.agentBridge.invoke("x", { a: 1 }).catch((e) => outcomes.push(["err", e]));
      window.agentBridge.invoke("raw", new Uint8Array([1, 2]));
      window.agentBridge.listen("ping", (e) => got.push(e)).then((id) => outcomes.push(["id", id]));
    )js");
    EXPECT_EQ(js.json("outcomes"),
              Json::parse(R"([["ok","/dir"],["err","Command x not found"],["id",7]])"));
    const Json requests = js.json("requests");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["url"], "agent-ipc://localhost/get_telemetry_dir");
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["body"], "{}");
    EXPECT_EQ(requests[0]["headers"], nullptr);  // a simple request: no preflight
    EXPECT_EQ(requests[1]["body"], R"({"a":1})");
    EXPECT_EQ(requests[2]["headers"], Json({{"Content-Type", "application/octet-stream"}}));
    // ":" and "|" in the command name are percent-encoded as %3A and %7C.
    EXPECT_EQ(requests[3]["url"], "agent-ipc://localhost/plugin%3Aevent%7Clisten");
    const Json listen = Json::parse(requests[3]["body"].get<std::string>());
    EXPECT_EQ(listen["event"], "ping");
    const std::string doc = listen["document"];
    // The fake crypto fills its array with 0, 1, 2 and so on, so the id is the same on every run;
    // only its length is checked.
    EXPECT_EQ(doc.size(), 32u);

    // Builds a delivery message for the given document, with the handler key the page sent in
    // listen and listener id 7.
    const auto deliver = [&](const std::string& target_doc) {
        return "message({agentBridgeEvent: {event: 'ping', payload: {n: 1}, targets: [{doc: " +
               Json(target_doc).dump() + ", key: " + listen["handler"].dump() + ", id: 7}]}})";
    };
    // The message returns true because the bridge stopped its propagation: it took the message
    // even though no listener of this document was named.
    EXPECT_EQ(js.json(deliver("another-document")), true);  // taken, but not for this document
    EXPECT_EQ(js.json("got"), Json::array());
    js.run(deliver(doc));
    EXPECT_EQ(js.json("got"), Json::parse(R"([{"event":"ping","id":7,"payload":{"n":1}}])"));
    EXPECT_EQ(js.json("message({other: 1})"), false);  // the page's own messages pass

    // After unlisten the handler is gone, whatever still arrives.
    js.run(R"js(answers.push('{"ok":true,"value":null}');
               window.agentBridge.unlisten("ping", 7);)js");
    // The same delivery that reached the handler before now adds nothing, so got keeps its one
    // entry.
    js.run(deliver(doc));
    EXPECT_EQ(js.json("got").size(), 1u);
    // The bridge cannot be replaced by the page.
    js.run("window.agentBridge = 1; try { delete window.agentBridge; } catch (_) {}");
    EXPECT_EQ(js.json("typeof window.agentBridge.invoke"), "function");
}

}  // namespace
