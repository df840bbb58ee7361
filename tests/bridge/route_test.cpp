// Reading, admitting and routing page calls, without a display.

#include "config/context.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/bridge/events.hpp"
#include "platform/plugins/menu/menu_plugin.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Json;
using platform::bridge::HttpReply;
using platform::bridge::Request;

// Built once from empty input and kept static, because routes_ holds a pointer to these
// permissions for as long as any fixture lives.
const platform::PagePermissions& permissions() {
    static const platform::AgentContext context = agent::build_app_context({});
    return context.page_permissions;
}

// The one origin these permissions admit; the cases below show that an http origin on the same
// host is refused.
constexpr char kAppOrigin[] = "https://app.quarvel.example";

// How many bodies call requests had read.
std::size_t g_body_reads = 0;

Request call_request(std::string command_path, std::optional<std::string> origin = kAppOrigin,
                     std::string window = "main", std::string body = "{}",
                     std::optional<std::string> content_type = std::nullopt) {
    Request r;
    r.method = "POST";
    r.path = "/" + std::move(command_path);
    r.origin = std::move(origin);
    r.content_type = std::move(content_type);
    // Returns at most max bytes of the body and counts every read, so tests can check whether
    // route read the body, and how often.
    r.read_body = [body = std::move(body)](std::size_t max) -> platform::Result<std::string> {
        ++g_body_reads;
        return body.substr(0, max);
    };
    // The web view and window labels are set equal here; the tests vary both together through the
    // window argument.
    r.webview_label = window;
    r.window_label = window;
    return r;
}

// What reached a handler.
struct Served {
    std::string who;
    std::string command;
    std::string window;
    std::string page_url;
    bool bytes = false;
    // The path argument as JSON text, filled only for JSON arguments.
    std::optional<std::string> path_text = std::nullopt;
    // The document number the call carried, filled only by the dispatch handler.
    std::uint64_t document = 0;
};

// A plugin that serves one command by resolving with its name and refuses every other one.
class EchoPlugin final : public platform::Plugin {
  public:
    EchoPlugin(std::string name, std::string command, std::vector<Served>& served)
        : name_(std::move(name)), command_(std::move(command)), served_(served) {}
    std::string_view name() const override { return name_; }
    // Returning false for any other command makes route answer "Command ... not found", as the
    // routing cases show.
    bool handle(std::string_view command, platform::PageCall& call) override {
        if (command != command_) return false;
        served_.push_back(
            {name_, std::string(command), call.window_label, call.page_url, call.args.is_bytes()});
        platform::resolve(call, Json(name_ + "|" + command_));
        return true;
    }

  private:
    std::string name_;
    std::string command_;
    std::vector<Served>& served_;
};

class Route : public ::testing::Test {
  protected:
    // event_ plays the framework's event facility through routes_.event_plugin; it serves only
    // listen.
    Route() : event_("event", "listen", served_) {
        plugins_.add(std::make_unique<EchoPlugin>("dialog", "message", served_));
        // A registered plugin cannot stand in for the framework's event facility.
        plugins_.add(std::make_unique<EchoPlugin>("event", "emit", served_));
        routes_.permissions = &permissions();
        routes_.plugins = &plugins_;
        routes_.event_plugin = &event_;
        // Stands in for the agent's own commands: it serves two names and returns false for every
        // other, which route reports as not found.
        routes_.command_handler = [this](platform::PageCall& call) {
            if (call.command != "get_telemetry_dir" && call.command != "list_ibt_files") {
                return false;
            }
            Served s{"dispatch", call.command, call.window_label, call.page_url,
                     call.args.is_bytes()};
            s.document = call.document;
            // Arguments sent as raw bytes have no members, so the path is read only from JSON
            // arguments.
            if (!call.args.is_bytes()) {
                if (const Json* path = call.args.member("path")) s.path_text = path->dump();
            }
            served_.push_back(std::move(s));
            platform::resolve(call, Json("served"));
            return true;
        };
    }

    // Routes one request and returns its one answer.
    test_support::AnswerLog::Answer route(Request request) {
        // Counts earlier answers so that a second answer from the same call, or a missing one, is
        // caught below.
        const std::size_t before = log_.answers().size();
        platform::bridge::route(routes_, std::move(request), app_, log_.channel("call"));
        const auto answers = log_.answers();
        EXPECT_EQ(answers.size(), before + 1) << "every call is answered exactly once";
        EXPECT_TRUE(log_.unanswered().empty());
        // An empty answer lets the test go on after the failed expectation instead of reading past
        // an empty list.
        return answers.empty() ? test_support::AnswerLog::Answer{} : answers.back();
    }

    std::vector<Served> served_;
    platform::PluginRegistry plugins_;
    // served_ is declared before event_, because event_ keeps a reference to it from construction
    // on.
    EchoPlugin event_;
    platform::bridge::Routes routes_;
    test_support::AnswerLog log_;
    platform::AppHandle app_ = test_support::make_recording_app().first;
};

// reply_without_call gives no reply for a real call; for every other request it gives the HTTP
// answer itself.
TEST(BridgeRequests, OnlyAPostFromAnAgentWebViewIsACall) {
    struct Case {
        std::string method;
        bool from_agent_view;
        std::optional<int> status;  // none: a call
        bool preflight;
    };
    const std::vector<Case> cases = {
        {"POST", true, std::nullopt, false}, {"GET", true, 405, false},
        {"PUT", true, 405, false},           {"HEAD", true, 405, false},
        {"OPTIONS", true, 204, true},        {"POST", false, 403, false},
        {"GET", false, 405, false},
    };
    for (const auto& c : cases) {
        Request r = call_request("stop_watcher");
        r.method = c.method;
        // With no web view label the request counts as coming from outside any agent web view.
        if (!c.from_agent_view) r.webview_label.reset();
        const std::optional<HttpReply> reply = platform::bridge::reply_without_call(r);
        SCOPED_TRACE(c.method + (c.from_agent_view ? " from an agent view" : " from elsewhere"));
        ASSERT_EQ(reply.has_value(), c.status.has_value());
        if (reply) {
            EXPECT_EQ(reply->status, *c.status);
            EXPECT_EQ(reply->preflight, c.preflight);
        }
    }
}

TEST(BridgeRequests, TheViewLabelQuestionNamesTheRequestingViewOnly) {
    Request r = call_request(".view-label");
    // The path .view-label is answered directly with the label of the asking web view, and with
    // 403 when there is none.
    r.webview_label = "auth-popup-2";
    const auto reply = platform::bridge::reply_without_call(r);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(Json::parse(reply->body), Json({{"ok", true}, {"value", "auth-popup-2"}}));
    r.webview_label.reset();
    EXPECT_EQ(platform::bridge::reply_without_call(r)->status, 403);
}

TEST(BridgeRequests, AnswersAndNames) {
    EXPECT_EQ(platform::bridge::encode_answer(true, Json::array({1, "a"})),
              R"({"ok":true,"value":[1,"a"]})");
    EXPECT_EQ(platform::bridge::encode_answer(false, Json("no")), R"({"ok":false,"error":"no"})");
    // Text that is not UTF-8 still gives a JSON answer.
    EXPECT_EQ(platform::bridge::encode_answer(true, Json(std::string("a\xff"))),
              "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
    // A value already written as text, framed, is the answer the writer makes of the value.
    const Json listing = Json::array({Json{{"path", "/t/a\"b.ibt"}, {"size", 1}}, Json::object()});
    // Head and tail wrap a value that is already JSON text, so such a list is sent without being
    // parsed and written again.
    const auto [head, tail] = platform::bridge::resolved_frame();
    EXPECT_EQ(std::string(head) + listing.dump() + std::string(tail),
              platform::bridge::encode_answer(true, listing));
    EXPECT_EQ(platform::bridge::command_of("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
    EXPECT_EQ(platform::bridge::command_of("/stop_watcher"), "stop_watcher");
    // The caller URL is the origin with a trailing slash; the opaque origin "null", or no origin
    // at all, gives an empty URL.
    EXPECT_EQ(platform::bridge::caller_url(std::string("https://a.example:8443")),
              "https://a.example:8443/");
    EXPECT_EQ(platform::bridge::caller_url(std::string("null")), "");
    EXPECT_EQ(platform::bridge::caller_url(std::nullopt), "");
}

TEST_F(Route, CallsReachTheirHandlerOnlyWhenAdmitted) {
    struct Case {
        std::string name;
        Request request;
        bool resolved;
        Json value;
        std::string served_by;  // empty: nothing ran
    };
    const std::vector<Case> cases = {
        {"agent command from the app host", call_request("get_telemetry_dir"), true, "served",
         "dispatch"},
        {"agent command in a pop-up", call_request("get_telemetry_dir", kAppOrigin, "auth-popup-7"),
         true, "served", "dispatch"},
        {"agent command from another host",
         call_request("get_telemetry_dir", "https://other.example"), false,
         "Command get_telemetry_dir not allowed by ACL", ""},
        {"plain http on the app host",
         call_request("get_telemetry_dir", "http://app.quarvel.example"), false,
         "Command get_telemetry_dir not allowed by ACL", ""},
        {"no origin", call_request("get_telemetry_dir", std::nullopt), false,
         "Command get_telemetry_dir not allowed by ACL", ""},
        {"opaque origin", call_request("get_telemetry_dir", "null"), false,
         "Command get_telemetry_dir not allowed by ACL", ""},
        {"window of another label", call_request("get_telemetry_dir", kAppOrigin, "settings"),
         false, "Command get_telemetry_dir not allowed by ACL", ""},
        {"unknown name, admitted", call_request("Stop_watcher"), false,
         "Command Stop_watcher not found", ""},
        {"unknown name, refused", call_request("nope", "https://other.example"), false,
         "Command nope not allowed by ACL", ""},
        {"plugin command", call_request("plugin%3Adialog%7Cmessage"), true, "dialog|message",
         "dialog"},
        {"plugin command from another host",
         call_request("plugin%3Adialog%7Cmessage", "https://other.example"), false,
         "Command plugin:dialog|message not allowed by ACL", ""},
        {"plugin command the plugin does not have", call_request("plugin%3Adialog%7Cask"), false,
         "Command plugin:dialog|ask not found", ""},
        {"plugin that is not registered", call_request("plugin%3Ashell%7Copen"), false,
         "Command plugin:shell|open not found", ""},
        {"the event facility", call_request("plugin%3Aevent%7Clisten"), true, "event|listen",
         "event"},
        {"the event facility only", call_request("plugin%3Aevent%7Cemit"), false,
         "Command plugin:event|emit not found", ""},
        {"a name the permissions do not know", call_request("plugin%3Aevent%7Cecho"), false,
         "Command plugin:event|echo not allowed by ACL", ""},
        {"bad JSON from an admitted caller",
         call_request("list_ibt_files", kAppOrigin, "main", "{\"path\":"), false, "", ""},
        {"bad JSON from a refused caller",
         call_request("list_ibt_files", "https://other.example", "main", "{\"path\":"), false,
         "Command list_ibt_files not allowed by ACL", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        served_.clear();
        const auto answer = route(c.request);
        EXPECT_EQ(answer.resolved, c.resolved) << answer.value.dump();
        // An empty expected value stands for the JSON reader's own message, which is only checked
        // to be a non-empty string.
        if (c.value != "") {
            EXPECT_EQ(answer.value, c.value);
        } else {
            // The JSON reader's own message.
            EXPECT_TRUE(answer.value.is_string() && !answer.value.get<std::string>().empty());
        }
        if (c.served_by.empty()) {
            EXPECT_TRUE(served_.empty());
        } else {
            ASSERT_EQ(served_.size(), 1u);
            EXPECT_EQ(served_[0].who, c.served_by);
        }
    }
}

TEST_F(Route, TheCallerComesFromTheRequestNotTheBody) {
    // The body tries to claim another origin and window; the call still carries the request's
    // pop-up label and origin, and a content type with a charset still counts as JSON.
    Request r = call_request("list_ibt_files", kAppOrigin, "auth-popup-1",
                             R"({"path":"/x","origin":"https://evil.example","window":"main"})",
                             "application/json; charset=utf-8");
    EXPECT_TRUE(route(std::move(r)).resolved);
    ASSERT_EQ(served_.size(), 1u);
    EXPECT_EQ(served_[0].window, "auth-popup-1");
    EXPECT_EQ(served_[0].page_url, "https://app.quarvel.example/");
    EXPECT_EQ(served_[0].path_text, "\"/x\"");
    EXPECT_FALSE(served_[0].bytes);
}

TEST_F(Route, ACallCarriesItsWebViewsCurrentDocument) {
    platform::bridge::EventHub hub;
    // The hub also tells route which document each web view currently shows.
    routes_.documents = &hub;
    hub.listen({0, "e", "main", "main", "https://app.quarvel.example", "doc", 1});
    hub.listen({0, "e", "auth-popup-0", "auth-popup-0", "https://app.quarvel.example", "doc", 1});
    // Only main's document is replaced, twice, so its listener goes while the pop-up's stays.
    EXPECT_EQ(hub.replace_document("main"), 0u);
    EXPECT_EQ(hub.replace_document("main"), 1u);
    ASSERT_EQ(hub.listeners().size(), 1u) << "a replaced document's listeners are dropped";
    EXPECT_EQ(hub.listeners()[0].webview, "auth-popup-0");

    route(call_request("list_ibt_files", kAppOrigin, "main", R"({"path":"/x"})"));
    route(call_request("list_ibt_files", kAppOrigin, "auth-popup-0", R"({"path":"/x"})"));
    ASSERT_EQ(served_.size(), 2u);
    // After the two replacements main shows document 2, while the pop-up, never replaced, still
    // shows document 0.
    EXPECT_EQ(served_[0].document, 2u);
    EXPECT_EQ(served_[1].document, 0u) << "each web view numbers its own documents";
}

TEST_F(Route, BodiesAreJsonUnlessSentAsRawBytes) {
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        bool bytes;
    };
    // The content type is compared without regard to case or parameters; text/plain is still read
    // as JSON, and only octet-stream gives bytes.
    const std::vector<Case> cases = {
        {std::nullopt, R"({"path":"/p"})", false},
        {"text/plain;charset=UTF-8", R"({"path":"/p"})", false},
        {"application/octet-stream", "\x01\x02{", true},
        {"Application/Octet-Stream ; x=1", "raw", true},
        {std::nullopt, "", false},  // no body: no arguments
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type.value_or("(none)") + " " + c.body);
        served_.clear();
        const auto answer =
            route(call_request("list_ibt_files", kAppOrigin, "main", c.body, c.content_type));
        EXPECT_TRUE(answer.resolved) << answer.value.dump();
        ASSERT_EQ(served_.size(), 1u);
        EXPECT_EQ(served_[0].bytes, c.bytes);
    }
}

TEST_F(Route, ADeeplyNestedBodyIsRefusedAndTheNextCallIsServed) {
    plugins_.add(std::make_unique<platform::plugins::MenuPlugin>());
    // A menu description a hundred thousand submenus deep, 1.2 MB.
    std::string body;
    for (int i = 0; i < 100000; ++i) body += R"({"items":[)";
    for (int i = 0; i < 100000; ++i) body += "]}";
    // The command path is not percent-encoded here, yet it reaches the menu plugin all the same.
    const auto deep = route(call_request("plugin:menu|new", kAppOrigin, "main", body));
    EXPECT_FALSE(deep.resolved);
    EXPECT_EQ(deep.value,
              "invalid args `args` for command `plugin:menu|new`: nested deeper than 128 levels");

    // A well-formed, shallow menu right after the refusal is served, so the refusal did not leave
    // anything behind.
    const auto next = route(call_request("plugin:menu|new", kAppOrigin, "main",
                                         R"({"items":[{"items":[{"text":"A"}]}]})"));
    EXPECT_TRUE(next.resolved) << next.value.dump();
    const auto refused = route(call_request("list_ibt_files", kAppOrigin, "main", R"({"path":)"));
    // Column 9 is the first position after the eight characters {"path":, where the input ends.
    EXPECT_EQ(refused.value,
              "invalid args `args` for command `list_ibt_files`: parse error at line 1, column 9: "
              "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
              "a literal");
    // served_ records only the echo plugins and the dispatch handler, not the menu plugin, so this
    // checks that the broken list_ibt_files body ran nothing.
    EXPECT_TRUE(served_.empty()) << "nothing runs for a body that is not read";
}

// The body is read after the call is admitted and found to have a plugin or a handler, once.
TEST_F(Route, TheBodyIsReadOnlyForACallThatIsAdmittedAndServed) {
    struct Case {
        const char* what;
        Request request;
        std::size_t reads;
    };
    std::vector<Case> cases;
    // Refusal is decided from the request alone, so a refused caller's body is never read.
    cases.push_back({"refused caller", call_request("list_ibt_files", "https://evil.test"), 0});
    cases.push_back(
        {"refused plugin call", call_request("plugin%3Adialog%7Cmessage", "https://evil.test"), 0});
    cases.push_back({"the data channel from another host",
                     call_request("plugin%3Adata-channel%7Cfetch", "https://evil.test"), 0});
    // A plugin that is not registered is found missing before the body is read.
    cases.push_back({"a plugin that is not registered", call_request("plugin%3Ashell%7Copen"), 0});
    cases.push_back({"a served call", call_request("list_ibt_files"), 1});
    cases.push_back({"a plugin's call", call_request("plugin%3Adialog%7Cmessage"), 1});
    for (auto& c : cases) {
        g_body_reads = 0;
        route(std::move(c.request));
        EXPECT_EQ(g_body_reads, c.reads) << c.what;
    }
}

// A body whose read fails is not handed on cut short.
TEST_F(Route, AFailedReadRejectsTheCall) {
    Request r = call_request("list_ibt_files");
    // The read fails with a message; route puts that message into its refusal.
    r.read_body = [](std::size_t) -> platform::Result<std::string> {
        return platform::fail(std::string("Error reading data from the stream"));
    };
    EXPECT_EQ(route(std::move(r)).value,
              "invalid args `args` for command `list_ibt_files`: the body could not be read: "
              "Error reading data from the stream");
    EXPECT_TRUE(served_.empty());
}

// The internal data channel is admitted from any document, but no plugin serves it: its
// arguments are not read.
TEST_F(Route, NothingIsReadForACallThatNothingServes) {
    // The data channel is admitted even from another host, yet no plugin serves it, so its broken
    // JSON is never read.
    for (const char* origin : {kAppOrigin, "https://evil.test"}) {
        SCOPED_TRACE(origin);
        const auto answer =
            route(call_request("plugin%3Adata-channel%7Cfetch", origin, "main", R"({"path":)"));
        EXPECT_FALSE(answer.resolved);
        EXPECT_EQ(answer.value, "Command plugin:data-channel|fetch not found");
    }
    // Without a command handler list_ibt_files has no server, so its broken JSON is not read
    // either and the answer is "not found".
    routes_.command_handler = nullptr;
    EXPECT_EQ(route(call_request("list_ibt_files", kAppOrigin, "main", R"({"path":)")).value,
              "Command list_ibt_files not found");
    EXPECT_TRUE(served_.empty());
}

// A body is at most 64 MiB, JSON or raw bytes.
TEST_F(Route, ABodyOverTheLimitIsRefused) {
    // 64 MiB is 67,108,864 bytes.
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    // The nine characters before the x run and the two after it make the body exactly kLimit bytes
    // long.
    const std::string at_limit = "{\"path\":\"" + std::string(kLimit - 11, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), kLimit);
    EXPECT_TRUE(route(call_request("list_ibt_files", kAppOrigin, "main", at_limit)).resolved);
    const std::string refused =
        "invalid args `args` for command `list_ibt_files`: the body is larger than 64 MiB";
    // A single extra space brings the body to kLimit + 1 bytes, and it is refused even though it
    // is valid JSON.
    EXPECT_EQ(route(call_request("list_ibt_files", kAppOrigin, "main", at_limit + " ")).value,
              refused);
    EXPECT_EQ(route(call_request("list_ibt_files", kAppOrigin, "main",
                                 std::string(kLimit + 1, '\0'), "application/octet-stream"))
                  .value,
              refused);
    // Only the body at exactly the limit was served.
    EXPECT_EQ(served_.size(), 1u);
}

TEST_F(Route, AnAnswerFromAnotherThreadIsTheCallsOneAnswer) {
    std::thread worker;
    routes_.command_handler = [&](platform::PageCall& call) {
        // The call is moved into the worker, so route returns without an answer and the one answer
        // comes later from the worker thread.
        worker = std::thread(
            [moved = std::move(call)]() mutable { platform::resolve(moved, Json("later")); });
        return true;
    };
    platform::bridge::route(routes_, call_request("get_telemetry_dir"), app_, log_.channel("late"));
    worker.join();
    // Waits for the answer to arrive, which may come after join returns.
    ASSERT_TRUE(log_.wait_settled(1, std::chrono::seconds(20)));
    ASSERT_EQ(log_.answers().size(), 1u);
    EXPECT_EQ(log_.answers()[0].value, "later");
}

}  // namespace
