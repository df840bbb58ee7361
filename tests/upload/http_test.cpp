// The request body layout, the status table, header validity, the faults recorded while a
// request is built, the fields that follow a redirect and the engine's shut-down. The exchange
// itself is covered by upload_test against a loopback server.
#include "platform/http/http.hpp"
#include "platform/base/fatal.hpp"
#include "tests/support/release_counter.hpp"
#include "tests/upload/loopback_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace http = platform::http;

namespace {

http::MultipartForm one_file_form(std::string file_name, std::string_view data) {
    auto form = http::new_form();
    auto part = http::part_from_bytes(http::bytes_from(data));
    http::set_file_name(part, std::move(file_name));
    http::add_part(form, "file", std::move(part));
    return form;
}

TEST(Multipart, BoundaryIsFourHexNumbersAndNewForEveryForm) {
    const std::regex form(R"([0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16})");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const auto boundary = http::new_form().boundary;
        EXPECT_TRUE(std::regex_match(boundary, form)) << boundary;
        seen.insert(boundary);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Multipart, BodyByteForByte) {
    const auto form = one_file_form("session.ibt", "abc");
    const http::EncodedForm body(form);
    const std::string b = form.boundary;
    EXPECT_EQ(body.to_string(), "--" + b +
                                    "\r\nContent-Disposition: form-data; name=\"file\"; "
                                    "filename=\"session.ibt\"\r\n\r\nabc\r\n--" +
                                    b + "--\r\n");
    EXPECT_EQ(body.length(), 220u);
    EXPECT_EQ(body.to_string().size(), body.length());
}

TEST(Multipart, LengthIs206PlusEscapedNamePlusData) {
    struct Case {
        std::string name;
        std::string data;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"session.ibt", "", 217},         {"a\"b.ibt", "xy", 206 + 8 + 2},  // quote doubles to \"
        {"a\\b.ibt", "", 206 + 8},                                          // backslash to two
        {"a\rb\n.ibt", "", 206 + 12},      // CR and LF to %0D and %0A
        {"caf\xc3\xa9.ibt", "", 206 + 9},  // UTF-8 bytes as they are
    };
    for (const auto& c : cases) {
        const auto form = one_file_form(c.name, c.data);
        const http::EncodedForm body(form);
        EXPECT_EQ(body.length(), c.length) << c.name;
        EXPECT_EQ(body.to_string().size(), c.length) << c.name;
    }
}

TEST(Multipart, EscapingKeepsCrAndLfOutOfTheHeaderLine) {
    EXPECT_EQ(http::escape_disposition_value("a\\b\"c\rd\ne"), "a\\\\b\\\"c%0Dd%0Ae");
    EXPECT_EQ(http::escape_disposition_value("\\\""), "\\\\\\\"");
}

TEST(Multipart, PartBufferIsNotCopied) {
    auto bytes = http::bytes_from("payload");
    const char* address = bytes.data();
    auto form = http::new_form();
    http::add_part(form, "file", http::part_from_bytes(std::move(bytes)));
    const http::EncodedForm body(form);
    ASSERT_EQ(body.segments().size(), 3u);
    EXPECT_EQ(body.segments()[1].data(), address);
}

TEST(Status, FixedTableAndUnknownCodes) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {404, "404 Not Found"},
        {203, "203 Non Authoritative Information"},
        {307, "307 Temporary Redirect"},
        {308, "308 Permanent Redirect"},
        {418, "418 I'm a teapot"},
        {500, "500 Internal Server Error"},
        {511, "511 Network Authentication Required"},
        {599, "599 <unknown status code>"},
        {306, "306 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

TEST(Headers, ValueValidity) {
    EXPECT_TRUE(http::is_valid_header_value(""));
    EXPECT_TRUE(http::is_valid_header_value("a=b; c=d\tе\xff"));
    for (const char* bad : {"a\nb", "a\rb", "a\x7f", "\x01"}) {
        EXPECT_FALSE(http::is_valid_header_value(bad)) << bad;
    }
    EXPECT_FALSE(http::is_valid_header_value(std::string_view("a\0b", 3)));
}

TEST(Request, FaultsAreRecordedNotReported) {
    struct Case {
        const char* endpoint;
        const char* fault;  // nullptr: none
    };
    const Case cases[] = {
        {"", "builder error"},
        {"/upload", "builder error"},
        {"example.com/upload", "builder error"},
        {"localhost:8080/upload", "builder error for url (localhost:8080/upload)"},
        {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)"},
        {"ftp://example.com/x", nullptr},  // refused only when sent
        {"HTTP://Example.COM/a/../b", nullptr},
    };
    for (const auto& c : cases) {
        const auto request = http::post(c.endpoint);
        if (c.fault) {
            ASSERT_TRUE(request.fault) << c.endpoint;
            EXPECT_EQ(*request.fault, c.fault);
        } else {
            EXPECT_FALSE(request.fault) << c.endpoint << ": " << request.fault.value_or("");
        }
    }
}

TEST(Request, FirstFaultWinsAndBadHeaderIsBuilderError) {
    auto ok = http::post("http://example.com/");
    http::add_header(ok, "Cookie", "a\nb");
    EXPECT_EQ(ok.fault.value_or(""), "builder error");

    auto no_host = http::post("localhost:8080/upload");
    http::add_header(no_host, "Cookie", "a\nb");
    EXPECT_EQ(no_host.fault.value_or(""), "builder error for url (localhost:8080/upload)");
}

TEST(Request, CredentialsBecomeBasicAuthorizationAndLeaveTheUrl) {
    const auto request = http::post("http://us%20er:p%40ss@example.com/up");
    ASSERT_FALSE(request.fault);
    const auto* auth = http::find_header(request.headers, "authorization");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->value, "Basic dXMgZXI6cEBzcw==");  // "us er:p@ss"
    EXPECT_EQ(platform::url::serialize_url(*request.url), "http://example.com/up");

    const auto user_only = http::post("http://user@example.com/");
    ASSERT_NE(http::find_header(user_only.headers, "Authorization"), nullptr);
    EXPECT_EQ(http::find_header(user_only.headers, "Authorization")->value, "Basic dXNlcjo=");
}

TEST(Redirect, SecretsStayOnlyWithSchemeHostAndPort) {
    struct Case {
        const char* from;
        const char* to;
        bool keeps_secrets;
        const char* referer;  // nullptr: none
    };
    const Case cases[] = {
        {"http://h:1/a", "http://h:1/b", true, "http://h:1/a"},
        {"https://h/a?q#f", "https://h:443/b", true, "https://h/a?q"},  // the default port named
        {"http://h/a", "http://other/b", false, "http://h/a"},
        {"http://h:1/a", "http://h:2/b", false, "http://h:1/a"},
        // Same host and port, but the scheme changes: the secrets would leave TLS.
        {"https://h:8443/a", "http://h:8443/b", false, nullptr},
        {"https://h/a", "http://h:443/b", false, nullptr},
        {"http://h:8080/a", "https://h:8080/b", false, "http://h:8080/a"},
    };
    const char* secrets[] = {"Authorization", "Cookie", "cookie2", "Proxy-Authorization",
                             "WWW-Authenticate"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const auto from = platform::url::parse_url(c.from);
        const auto to = platform::url::parse_url(c.to);
        ASSERT_TRUE(from && to);
        std::vector<http::Header> headers{{"Accept", "*/*"},
                                          {"Content-Type", "multipart/form-data; boundary=x"},
                                          {"Content-Length", "3"},
                                          {"Referer", "http://earlier/"}};
        for (const char* name : secrets) headers.push_back({name, "secret"});
        const auto next = http::redirect_headers(headers, *from, *to);
        std::map<std::string, std::string> fields;
        for (const auto& h : next) EXPECT_TRUE(fields.emplace(h.name, h.value).second) << h.name;
        std::map<std::string, std::string> expected{{"Accept", "*/*"}};
        if (c.keeps_secrets) {
            for (const char* name : secrets) expected[name] = "secret";
        }
        if (c.referer) expected["Referer"] = c.referer;
        EXPECT_EQ(fields, expected);
    }
}

http::Request one_file_post(const std::string& url) {
    auto request = http::post(url);
    http::attach_form(request, one_file_form("s.ibt", "data"));
    return request;
}

TEST(Engine, StopsWithExchangesInFlightAndReleasesTheirCompletions) {
    const test_support::NoProxyEnv no_proxy;
    upload_test::SilentServer silent;
    std::atomic<int> called{0};
    std::atomic<int> released{0};
    auto send = [&](http::Engine& engine, const std::string& url) {
        auto client = http::make_client();
        ASSERT_TRUE(client);
        engine.send(std::move(*client), one_file_post(url),
                    [&, guard = std::make_shared<test_support::ReleaseCounter>(released)](
                        platform::Result<http::Response>) { called += 1; });
    };
    {
        http::Engine engine;
        for (int i = 0; i < 3; ++i) send(engine, silent.url("/stalled"));
        ASSERT_TRUE(silent.wait_requests(3, std::chrono::seconds(60)));
        engine.stop();
        EXPECT_EQ(released.load(), 3);
        // A send after the stop is released at once, uncalled.
        send(engine, silent.url("/late"));
        EXPECT_EQ(released.load(), 4);
        // A request that fails before anything is sent is answered at once all the same.
        engine.send(*http::make_client(), http::post("localhost:8080/upload"),
                    [&](platform::Result<http::Response> r) {
                        EXPECT_EQ(r.error(), "builder error for url (localhost:8080/upload)");
                        called += 1;
                    });
    }
    EXPECT_EQ(called.load(), 1);
    EXPECT_EQ(released.load(), 4);
}

TEST(Engine, AFatalErrorInACompletionEndsOnlyThatCompletion) {
    const test_support::NoProxyEnv no_proxy;
    upload_test::LoopbackServer server;
    http::Engine engine;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        engine.send(*http::make_client(), one_file_post(server.url("/")),
                    [&, i](platform::Result<http::Response> r) {
                        done += 1;
                        if (i % 2 == 0) platform::fatal("broken completion in test");
                        EXPECT_TRUE(r);
                    });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.load() < 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(done.load(), 4);
}

// The application's Quit ends the process at once, with exchanges in flight on the shared
// engine: the exit neither hangs nor crashes.
void exit_with_an_exchange_in_flight() {
    const test_support::NoProxyEnv no_proxy;
    upload_test::SilentServer silent;
    http::shared_engine().send(*http::make_client(), one_file_post(silent.url("/")),
                               [](platform::Result<http::Response>) { std::_Exit(3); });
    if (!silent.wait_requests(1, std::chrono::seconds(60))) std::_Exit(2);
    std::exit(0);
}

TEST(EngineDeath, ExitWithAnExchangeInFlight) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_an_exchange_in_flight(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
