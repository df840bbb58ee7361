// upload_ibt_file end to end against LoopbackServer (see loopback_server.hpp): the request
// as the server reads it, redirects, failure texts, response bodies and the progress events.
#include "src/commands/upload/upload.hpp"
#include "platform/base/json.hpp"
#include "platform/http/http.hpp"
#include "src/commands/common/paths.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/upload/loopback_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <thread>

using test_support::ScopedEnv;
using test_support::TempDir;
using upload_test::LoopbackServer;
using upload_test::RecordedRequest;

namespace {

class Upload : public ::testing::Test {
  protected:
    Upload() {
        auto [app, events] = test_support::make_recording_app();
        app_ = std::make_unique<platform::AppHandle>(app);
        events_ = events;
    }

    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir_ / name;
        test_support::write_file(path, content);
        return path;
    }

    // Starts the upload and waits for its one outcome.
    agent::Result<void> upload(const std::string& path, const std::string& endpoint,
                               std::optional<std::string> cookie = std::nullopt) {
        auto outcome = std::make_shared<std::promise<agent::Result<void>>>();
        auto answered = outcome->get_future();
        agent::upload_ibt_file(*app_, path, endpoint, cookie, [outcome](agent::Result<void> r) {
            outcome->set_value(std::move(r));
        });
        if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "no outcome for " << endpoint;
            return platform::fail("<no outcome>");
        }
        return answered.get();
    }

    std::vector<std::uint32_t> progress() const {
        std::vector<std::uint32_t> out;
        for (const auto& e : events_->events()) {
            EXPECT_EQ(e.name, "upload-progress");
            out.push_back(e.payload["progress"].get<std::uint32_t>());
        }
        return out;
    }

    std::string error_of(const agent::Result<void>& r) { return r ? "<success>" : r.error(); }

    test_support::NoProxyEnv no_proxy_;
    TempDir dir_;
    std::unique_ptr<platform::AppHandle> app_;
    std::shared_ptr<test_support::RecordingEmitter> events_;
    LoopbackServer server_;
};

using Events = std::vector<std::uint32_t>;
const Events all_three{10, 50, 100};
const Events sent_only{10, 50};

std::string host_of(const LoopbackServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

TEST_F(Upload, ExactRequestForEachCookieForm) {
    struct Case {
        const char* label;
        std::optional<std::string> cookie;
    };
    const Case cases[] = {
        {"none", std::nullopt},  // the page's missing key and its null decode alike
        {"empty", std::string()},
        {"ascii", std::string("sid=abc; theme=dark")},
        {"non-ascii", std::string("name=Jos\xc3\xa9 \xe2\x82\xac")},
    };
    const std::string path = file("session.ibt", std::string("abc\0\r\n\xff", 7));
    for (const auto& c : cases) {
        ASSERT_TRUE(upload(path, server_.url("/api/upload?x=1#frag"), c.cookie)) << c.label;
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const RecordedRequest& r = requests[i];
        EXPECT_EQ(r.request_line, "POST /api/upload?x=1 HTTP/1.1");
        std::set<std::string> names;
        for (const auto& f : r.fields) EXPECT_TRUE(names.insert(f.first).second) << f.first;
        std::set<std::string> expected{"host", "accept", "content-type", "content-length"};
        if (cases[i].cookie) expected.insert("cookie");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(r.field("host"), host_of(server_));
        EXPECT_EQ(r.field("accept"), "*/*");
        if (cases[i].cookie) {
            EXPECT_EQ(r.field("cookie"), *cases[i].cookie);
        }

        const std::string type = r.field("content-type");
        const std::string prefix = "multipart/form-data; boundary=";
        ASSERT_TRUE(type.starts_with(prefix)) << type;
        const std::string boundary = type.substr(prefix.size());
        EXPECT_EQ(boundary.size(), 67u);
        const std::string body =
            "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"session.ibt\"\r\n\r\n" +
            std::string("abc\0\r\n\xff", 7) + "\r\n--" + boundary + "--\r\n";
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.field("content-length"), std::to_string(224));
    }
    EXPECT_EQ(progress().size(), 3 * std::size(cases));
}

TEST_F(Upload, TheServerSeesTheNormalizedUrl) {
    const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP://" + authority, "POST / HTTP/1.1"},
        {"http://" + authority + "/a/../b/./c/%2e%2E/d", "POST /b/d HTTP/1.1"},
        {"  http://" + authority + "/sp ace?q=\xc3\xa9#f  ", "POST /sp%20ace?q=%C3%A9 HTTP/1.1"},
        {"http://" + authority + "/empty?", "POST /empty? HTTP/1.1"},
        {"http://" + authority + "/q?a={b}|^`\\'", "POST /q?a={b}|^`\\%27 HTTP/1.1"},
        {"http://" + authority + "/{p}|", "POST /%7Bp%7D| HTTP/1.1"},
    };
    for (const auto& [endpoint, line] : cases) {
        ASSERT_TRUE(upload(file("s.ibt", "x"), endpoint)) << endpoint;
        EXPECT_EQ(server_.requests().back().request_line, line) << endpoint;
    }
}

TEST_F(Upload, LargeFileGoesWithContentLengthAndNoExpect) {
    std::string data(5 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(upload(file("big.ibt", data), server_.url("/big")));
    const auto r = server_.requests().at(0);
    EXPECT_FALSE(r.has("expect"));
    EXPECT_FALSE(r.has("transfer-encoding"));
    EXPECT_EQ(r.field("content-length"), std::to_string(206 + 7 + data.size()));
    ASSERT_EQ(r.body.size(), 206 + 7 + data.size());
    EXPECT_EQ(r.body.compare(r.body.size() - data.size() - 75, data.size(), data), 0);
}

TEST_F(Upload, SuccessStatusesGiveNullAndAllThreeEvents) {
    for (const char* head :
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfine!",
          "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"}) {
        events_->clear();
        server_.push_reply(head);
        EXPECT_TRUE(upload(file("s.ibt", "x"), server_.url("/"))) << head;
        EXPECT_EQ(progress(), all_three) << head;
    }
    const auto payload = events_->events().back().payload;
    EXPECT_EQ(payload.dump(), R"({"name":"s.ibt","progress":100})");
}

TEST_F(Upload, ProgressPayloadJson) {
    EXPECT_EQ(agent::upload_progress_payload_to_json("session.ibt", 50).dump(),
              R"({"name":"session.ibt","progress":50})");
    EXPECT_EQ(agent::upload_progress_payload_to_json("session.ibt", 50).dump().size(), 36u);
}

TEST_F(Upload, CredentialsBecomeBasicAuthAndAppearNowhereElse) {
    const std::string endpoint =
        "http://agent%20user:s3cr%40t@127.0.0.1:" + std::to_string(server_.port()) + "/up";
    ASSERT_TRUE(upload(file("s.ibt", "x"), endpoint));
    const auto r = server_.requests().at(0);
    EXPECT_EQ(r.request_line, "POST /up HTTP/1.1");
    EXPECT_EQ(r.field("authorization"), "Basic YWdlbnQgdXNlcjpzM2NyQHQ=");  // agent user:s3cr@t
    EXPECT_EQ(r.field("host"), host_of(server_));
    for (const char* secret : {"agent", "s3cr", "%40"}) {
        EXPECT_EQ(r.raw.find(secret), std::string::npos) << secret;
    }
}

TEST_F(Upload, FailureStatusesGiveTheStatusTextAndBody) {
    struct Case {
        std::string reply;
        std::string text;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Whatever\r\nContent-Length: 7\r\n\r\nmissing",
         "Upload failed (404 Not Found): missing"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "Upload failed (404 Not Found): "},
        {"HTTP/1.1 599 Odd\r\nContent-Length: 2\r\n\r\nhm",
         "Upload failed (599 <unknown status code>): hm"},
        {"HTTP/1.1 500 Oops\r\nContent-Type: text/plain; charset=ISO-8859-1\r\nContent-Length: "
         "1\r\n\r\n\xe9",
         "Upload failed (500 Internal Server Error): \xc3\xa9"},
        {"HTTP/1.1 500 Oops\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nA\xff\xfe"
         "B",
         "Upload failed (500 Internal Server Error): A\xef\xbf\xbd\xef\xbf\xbd"
         "B"},
        {"HTTP/1.1 502 Bad\r\nContent-Length: 100\r\n\r\nshort",
         "Upload failed (502 Bad Gateway): Unknown error"},
        {"HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         "Upload failed (503 Service Unavailable): Unknown error"},
        {"HTTP/1.1 400 Bad\r\n\r\nuntil close", "Upload failed (400 Bad Request): until close"},
        // A text is read up to 1 MiB; a longer one is not read on.
        {"HTTP/1.1 500 X\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'x'),
         "Upload failed (500 Internal Server Error): " + std::string(1 << 20, 'x')},
        {"HTTP/1.1 500 X\r\nContent-Length: 8388608\r\n\r\n" + std::string(8 << 20, 'x'),
         "Upload failed (500 Internal Server Error): Unknown error"},
        {"HTTP/1.1 500 X\r\n\r\n" + std::string(8 << 20, 'x'),
         "Upload failed (500 Internal Server Error): Unknown error"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 410 Gone\r\nContent-Length: 1\r\n\r\nx",
         "Upload failed (410 Gone): x"},
        // A redirect without a usable Location is the final response.
        {"HTTP/1.1 302 Found\r\nContent-Length: 4\r\n\r\nnone", "Upload failed (302 Found): none"},
        {"HTTP/1.1 301 X\r\nLocation: http://[::1\r\nContent-Length: 3\r\n\r\nbad",
         "Upload failed (301 Moved Permanently): bad"},
    };
    for (const auto& c : cases) {
        events_->clear();
        server_.push_reply(c.reply);
        EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/"))), c.text);
        EXPECT_EQ(progress(), sent_only) << c.text;
    }
}

TEST_F(Upload, SeeOtherBecomesAGetAndCountsAsSuccess) {
    server_.push_reply("HTTP/1.1 303 See Other\r\nLocation: /done?ok\r\nContent-Length: 0\r\n\r\n");
    server_.push_reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(upload(file("s.ibt", "abc"), server_.url("/upload"), "sid=1"));
    EXPECT_EQ(progress(), all_three);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& get = requests[1];
    EXPECT_EQ(get.request_line, "GET /done?ok HTTP/1.1");
    EXPECT_TRUE(get.body.empty());
    for (const char* dropped : {"content-type", "content-length", "transfer-encoding"}) {
        EXPECT_FALSE(get.has(dropped)) << dropped;
    }
    std::set<std::string> names;  // nothing of curl's own comes back with the GET
    for (const auto& f : get.fields) names.insert(f.first);
    EXPECT_EQ(names, (std::set<std::string>{"host", "cookie", "accept", "referer"}));
    EXPECT_EQ(get.field("cookie"), "sid=1");  // same host and port
    EXPECT_EQ(get.field("referer"), server_.url("/upload"));
}

TEST_F(Upload, FoundAndMovedPermanentlyAlsoBecomeAGet) {
    for (const char* status : {"301 Moved Permanently", "302 Found"}) {
        server_.push_reply(std::string("HTTP/1.1 ") + status + "\r\nLocation: " +
                           server_.url("/next") + "\r\nContent-Length: 0\r\n\r\n");
        server_.push_reply("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
        EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/"))),
                  "Upload failed (404 Not Found): gone");
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].request_line, "GET /next HTTP/1.1");
    EXPECT_EQ(requests[3].request_line, "GET /next HTTP/1.1");
}

TEST_F(Upload, TemporaryAndPermanentRedirectsAreTheFinalResponse) {
    server_.push_reply("HTTP/1.1 307 X\r\nLocation: /again\r\nContent-Length: 5\r\n\r\nmoved");
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/"))),
              "Upload failed (307 Temporary Redirect): moved");
    server_.push_reply("HTTP/1.1 308 X\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/"))),
              "Upload failed (308 Permanent Redirect): ");
    EXPECT_EQ(server_.requests().size(), 2u);  // the file was not sent again
}

TEST_F(Upload, TheEleventhRedirectFails) {
    for (int i = 1; i <= 11; ++i) {
        server_.push_reply("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) +
                           "\r\nContent-Length: 0\r\n\r\n");
    }
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/r0"))),
              "error following redirect for url (" + server_.url("/r10") + ")");
    EXPECT_EQ(server_.requests().size(), 11u);
    EXPECT_EQ(progress(), sent_only);
}

TEST_F(Upload, TenRedirectsAreFollowed) {
    for (int i = 1; i <= 10; ++i) {
        server_.push_reply("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) +
                           "\r\nContent-Length: 0\r\n\r\n");
    }
    EXPECT_TRUE(upload(file("s.ibt", "x"), server_.url("/r0")));
    EXPECT_EQ(server_.requests().back().request_line, "GET /r10 HTTP/1.1");
}

TEST_F(Upload, ChangingHostOrPortDropsCookieAndAuthorization) {
    LoopbackServer other;
    struct Case {
        const char* label;
        std::string location;
        const LoopbackServer* target;
        bool keeps;
    };
    const Case cases[] = {
        {"same host and port", server_.url("/same"), &server_, true},
        {"other host", "http://localhost:" + std::to_string(server_.port()) + "/host", &server_,
         false},
        {"other port", other.url("/port"), &other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t before = c.target->requests().size();
        server_.push_reply("HTTP/1.1 303 See Other\r\nLocation: " + c.location +
                           "\r\nContent-Length: 0\r\n\r\n");
        const std::string endpoint =
            "http://user:pw@127.0.0.1:" + std::to_string(server_.port()) + "/start";
        ASSERT_TRUE(upload(file("s.ibt", "x"), endpoint, "sid=1"));
        const auto requests = c.target->requests();
        ASSERT_GT(requests.size(), before);
        const auto& followed = requests.back();
        EXPECT_EQ(followed.has("cookie"), c.keeps);
        EXPECT_EQ(followed.has("authorization"), c.keeps);
        EXPECT_EQ(followed.field("referer"), server_.url("/start"));  // no credentials
    }
}

TEST_F(Upload, RedirectToAnUnusableUrl) {
    server_.push_reply(
        "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/"))),
              "builder error for url (ftp://127.0.0.1/x)");
}

TEST_F(Upload, ConnectionFailuresBeforeTheResponseHead) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(upload_test::closed_port()) + "/up";
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), refused)),
              "error sending request for url (" + refused + ")");
    EXPECT_EQ(progress(), sent_only);

    const std::string with_credentials =
        "http://u:p@127.0.0.1:" + std::to_string(upload_test::closed_port()) + "/up#top";
    EXPECT_THAT(error_of(upload(file("s.ibt", "x"), with_credentials)),
                ::testing::AllOf(
                    ::testing::StartsWith("error sending request for url (http://127.0.0.1:"),
                    ::testing::Not(::testing::HasSubstr("u:p")), ::testing::EndsWith("/up#top)")));

    server_.push_reset();
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/reset"))),
              "error sending request for url (" + server_.url("/reset") + ")");
    const std::string tls = "https://127.0.0.1:" + std::to_string(server_.port()) + "/tls";
    server_.push_greeting("HTTP/1.1 200 OK\r\n\r\n");  // no TLS server
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), tls)),
              "error sending request for url (" + tls + ")");
    server_.push_reply("HTTP/1.1 200 OK\r\nContent-Le");  // a head that never ends
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), server_.url("/cut"))),
              "error sending request for url (" + server_.url("/cut") + ")");
}

TEST_F(Upload, UnusableEndpointsAndCookiesFailBeforeAnythingIsSent) {
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x";
    struct Case {
        std::string endpoint;
        std::optional<std::string> cookie;
        std::string text;
    };
    const Case cases[] = {
        {"", std::nullopt, "builder error"},
        {"example.test/upload", std::nullopt, "builder error"},
        {"localhost:8080/upload", std::nullopt, "builder error for url (localhost:8080/upload)"},
        {ftp, std::nullopt, "builder error for url (" + ftp + ")"},
        {server_.url("/"), std::string("a\nb"), "builder error"},
        {server_.url("/"), std::string("a\rInjected: 1"), "builder error"},
        {server_.url("/"), std::string("a\x7f"), "builder error"},
        {ftp, std::string("a\nb"), "builder error"},
    };
    for (const auto& c : cases) {
        events_->clear();
        EXPECT_EQ(error_of(upload(file("s.ibt", "x"), c.endpoint, c.cookie)), c.text) << c.endpoint;
        EXPECT_EQ(progress(), sent_only) << c.endpoint;
    }
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Upload, FileProblemsEmitNothing) {
    EXPECT_EQ(error_of(upload(dir_ / "missing.ibt", server_.url("/"))), "File not found");
    // The bytes before the NUL name a file, but not the one the page named.
    const std::string real = file("real.ibt", "x");
    EXPECT_EQ(error_of(upload(real + std::string(1, '\0') + ".ibt", server_.url("/"))),
              "File not found");

    const std::string folder = dir_ / "folder.ibt";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(error_of(upload(folder, server_.url("/"))), "Is a directory (os error 21)");

    // A socket exists but cannot be opened, which holds for root too.
    const std::string socket_path = dir_ / "sock.ibt";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(error_of(upload(socket_path, server_.url("/"))),
              "No such device or address (os error 6)");
    ::close(fd);

    if (::geteuid() != 0) {
        const std::string locked = file("locked.ibt", "x");
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(error_of(upload(locked, server_.url("/"))), "Permission denied (os error 13)");
    }
    EXPECT_TRUE(events_->events().empty());
    EXPECT_TRUE(server_.requests().empty());
}

// The page names the path, so it could name any file of the user's: only telemetry file names
// are read, the listing's rule, and a refused name does not tell whether it exists.
TEST_F(Upload, OnlyTelemetryFileNamesAreRead) {
    const std::string refused = "Not a telemetry file: only .ibt files are uploaded";
    std::filesystem::create_directories(dir_ / ".ssh");
    const std::string key = file(".ssh/id_rsa", "secret");
    for (const std::string& path :
         {key, file("S.IBT", "x"), file("s.ibt.bak", "x"), file(".ibt", "x"), file("ibt", "x"),
          std::string(dir_ / "missing.txt"), std::string(dir_ / "s.ibt/.."), std::string("")}) {
        EXPECT_EQ(error_of(upload(path, server_.url("/"))), refused) << path;
    }
    EXPECT_TRUE(events_->events().empty());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Upload, NamesThatAreNotUtf8UploadAsSessionIbt) {
    const std::string path = file("bad\xff.ibt", "x");
    ASSERT_TRUE(upload(path, server_.url("/")));
    EXPECT_THAT(server_.requests().at(0).body, ::testing::HasSubstr("filename=\"session.ibt\""));
    EXPECT_EQ(events_->events().at(0).payload["name"], "session.ibt");
}

TEST_F(Upload, ConcurrentUploadsRunIndependently) {
    constexpr int count = 4;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(file("lap" + std::to_string(i) + ".ibt", std::string(1000 + i, 'a' + i)));
    }
    std::vector<int> ok(count, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] { ok[i] = upload(paths[i], server_.url("/")) ? 1 : 0; });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(count, 1));
    std::set<size_t> sizes;
    for (const auto& r : server_.requests()) sizes.insert(r.body.size());
    std::set<size_t> expected;
    for (size_t i = 0; i < count; ++i) expected.insert(206 + 8 + 1000 + i);  // lapN.ibt: 8 bytes
    EXPECT_EQ(sizes, expected);
    for (int i = 0; i < count; ++i) {  // each upload's own events stay in order
        std::vector<std::uint32_t> seen;
        for (const auto& e : events_->events()) {
            if (e.payload["name"] == "lap" + std::to_string(i) + ".ibt") {
                seen.push_back(e.payload["progress"].get<std::uint32_t>());
            }
        }
        EXPECT_EQ(seen, all_three) << i;
    }
}

// ---- proxies: a second loopback server records what a proxy would receive ----

TEST_F(Upload, ProxyVariablesAreHonoured) {
    struct Case {
        const char* variable;
        const char* empty;  // a variable set to "", which counts as unset
    };
    const Case cases[] = {
        {"http_proxy", nullptr},      {"HTTP_PROXY", nullptr},     {"ALL_PROXY", nullptr},
        {"HTTP_PROXY", "http_proxy"}, {"ALL_PROXY", "HTTP_PROXY"},
    };
    for (const auto& [variable, empty] : cases) {
        SCOPED_TRACE(std::string(variable) + (empty ? std::string(" with empty ") + empty : ""));
        LoopbackServer proxy;
        ScopedEnv set(variable, proxy.url("").c_str());
        std::optional<ScopedEnv> unset;
        if (empty) unset.emplace(empty, "");
        ASSERT_TRUE(upload(file("s.ibt", "x"), "http://upload.test/in?q", "sid=1"));
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request_line, "POST http://upload.test/in?q HTTP/1.1");
        EXPECT_EQ(requests[0].field("host"), "upload.test");
        EXPECT_FALSE(requests[0].has("proxy-connection"));
        EXPECT_EQ(requests[0].field("cookie"), "sid=1");
    }
}

TEST_F(Upload, HttpsGoesThroughTheProxyWithConnect) {
    LoopbackServer proxy;
    proxy.push_reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    ScopedEnv set("HTTPS_PROXY", proxy.url("").c_str());
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), "https://upload.test/in", "sid=1")),
              "error sending request for url (https://upload.test/in)");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line, "CONNECT upload.test:443 HTTP/1.1");
    EXPECT_FALSE(requests[0].has("proxy-connection"));
    EXPECT_FALSE(requests[0].has("cookie"));  // only inside the tunnel
}

TEST_F(Upload, NoProxyBypassesTheProxy) {
    for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
        SCOPED_TRACE(variable);
        LoopbackServer proxy;
        ScopedEnv set(variable, proxy.url("").c_str());
        ScopedEnv bypass("NO_PROXY", "127.0.0.1");
        ASSERT_TRUE(upload(file("s.ibt", "x"), server_.url("/direct")));
        EXPECT_TRUE(proxy.requests().empty());
        EXPECT_EQ(server_.requests().back().request_line, "POST /direct HTTP/1.1");
    }
    EXPECT_EQ(server_.requests().size(), 2u);
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A TLS server with a self-signed certificate (openssl s_server, which reports the alert the
// client sends): the client checks the certificate and refuses it.
// A self-signed certificate for 127.0.0.1 and its key, made in `dir`.
std::pair<std::string, std::string> make_certificate(const TempDir& dir) {
    const std::string key = dir / "key.pem", cert = dir / "cert.pem";
    const int status = std::system(
        ("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + key +
         "' -out '" + cert +
         "' -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 >/dev/null 2>&1")
            .c_str());
    EXPECT_EQ(status, 0);
    return {cert, key};
}

TEST_F(Upload, TlsCertificatesAreVerified) {
    const auto [cert, key] = make_certificate(dir_);
    FILE* server =
        ::popen(("timeout 20 openssl s_server -accept 127.0.0.1:0 -naccept 1 -www -cert '" + cert +
                 "' -key '" + key + "' 2>&1")
                    .c_str(),
                "r");
    ASSERT_NE(server, nullptr);
    std::string port;
    std::array<char, 256> line{};
    while (port.empty() && std::fgets(line.data(), line.size(), server)) {
        const std::string text = line.data();
        if (text.starts_with("ACCEPT "))
            port =
                text.substr(text.rfind(':') + 1, text.find_first_of("\r\n") - text.rfind(':') - 1);
    }
    ASSERT_FALSE(port.empty());
    const std::string endpoint = "https://127.0.0.1:" + port + "/up";
    EXPECT_EQ(error_of(upload(file("s.ibt", "x"), endpoint)),
              "error sending request for url (" + endpoint + ")");
    std::string rest;
    while (std::fgets(line.data(), line.size(), server)) rest += line.data();
    ::pclose(server);
    EXPECT_THAT(rest, ::testing::HasSubstr("unknown ca"));
}

// The client trusts only the system's CA store, so this test runs again in a mount namespace of
// its own where the store is the test's certificate; that run serves https and http on one port.
TEST_F(Upload, HttpsToHttpOnTheSameHostAndPortDropsTheSecrets) {
    const char* trusted = std::getenv("UPLOAD_TEST_TRUSTED_CERT");
    if (!trusted) {
        const auto [cert, key] = make_certificate(dir_);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string inner =
            "mount --bind '" + cert + "' /etc/ssl/certs/ca-certificates.crt && exec env " +
            "UPLOAD_TEST_TRUSTED_CERT='" + cert + "' UPLOAD_TEST_TRUSTED_KEY='" + key + "' '" +
            self + "' --gtest_filter=Upload.HttpsToHttpOnTheSameHostAndPortDropsTheSecrets";
        const std::string output =
            run("unshare -rm sh -c \"" + inner + "\" 2>&1; echo \"exit $?\"");
        if (output.find("Running main()") == std::string::npos) {
            GTEST_SKIP() << "no mount namespace to trust a test certificate in: " << output;
        }
        EXPECT_THAT(output, ::testing::AllOf(::testing::HasSubstr("[  PASSED  ] 1 test"),
                                             ::testing::EndsWith("exit 0\n")));
        return;
    }
    server_.use_tls(trusted, std::getenv("UPLOAD_TEST_TRUSTED_KEY"));
    const std::string authority = "127.0.0.1:" + std::to_string(server_.port());
    server_.push_reply("HTTP/1.1 303 See Other\r\nLocation: http://" + authority +
                       "/plain\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(upload(file("s.ibt", "x"), "https://user:pw@" + authority + "/start", "sid=1"));
    EXPECT_EQ(progress(), all_three);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].field("cookie"), "sid=1");
    EXPECT_TRUE(requests[0].has("authorization"));
    EXPECT_FALSE(requests[1].tls);
    EXPECT_EQ(requests[1].request_line, "GET /plain HTTP/1.1");
    for (const char* dropped : {"cookie", "authorization", "referer"}) {
        EXPECT_FALSE(requests[1].has(dropped)) << dropped;
    }
}

// ---- the body as an independent parser reads it ----

TEST_F(Upload, IndependentParserReadsOneFilePartWhateverTheName) {
    struct Case {
        std::string name;
        std::string parsed;  // the file name the receiver reads back
    };
    const Case cases[] = {
        {"session.ibt", "session.ibt"},
        {"caf\xc3\xa9 lap 1.ibt", "caf\xc3\xa9 lap 1.ibt"},
        {"a\"b\\c.ibt", "a\"b\\c.ibt"},
        {"evil\"; name=\"other.ibt", "evil\"; name=\"other.ibt"},
        {"x\r\nContent-Type: text-html\r\n\r\ninjected.ibt",
         "x%0D%0AContent-Type: text-html%0D%0A%0D%0Ainjected.ibt"},
        {"y\r\n--fake\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\n.ibt",
         "y%0D%0A--fake%0D%0AContent-Disposition: form-data; name=\"z\"%0D%0A%0D%0A.ibt"},
        // No telemetry name, so no upload: the form is encoded here the way the upload does it.
        {"trail\\", "trail\\"},
    };
    const std::string data("bin\0\r\n--\xff\xfe data", 15);
    std::string command = "python3 -I '" UPLOAD_TEST_DIR "/parse_multipart.py'";
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string body;
        std::string content_type;
        if (agent::has_ibt_extension(cases[i].name)) {
            ASSERT_TRUE(upload(file(cases[i].name, data), server_.url("/"))) << cases[i].name;
            const auto request = server_.requests().back();
            body = request.body;
            content_type = request.field("content-type");
        } else {
            auto form = platform::http::new_form();
            auto part = platform::http::part_from_bytes(platform::http::bytes_from(data));
            platform::http::set_file_name(part, cases[i].name);
            platform::http::add_part(form, "file", std::move(part));
            body = platform::http::EncodedForm(form).to_string();
            content_type = "multipart/form-data; boundary=" + form.boundary;
        }
        const std::string body_path = dir_ / ("body" + std::to_string(i));
        test_support::write_file(body_path, body);
        command += " '" + body_path + "' '" + content_type + "'";
    }
    const std::string output = run(command);
    const auto parsed = platform::Json::parse(output, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << output;
    ASSERT_EQ(parsed.size(), std::size(cases)) << output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(parsed[i]["defects"].empty()) << parsed[i].dump();
        ASSERT_EQ(parsed[i]["parts"].size(), 1u) << parsed[i].dump();
        const auto& part = parsed[i]["parts"][0];
        EXPECT_EQ(part["headers"], platform::Json::array({"Content-Disposition"}));
        EXPECT_EQ(part["disposition"], "form-data");
        EXPECT_EQ(part["name"], "file");
        EXPECT_EQ(part["filename"], cases[i].parsed);
        EXPECT_EQ(part["data"], hex(data));
    }
}

}  // namespace
