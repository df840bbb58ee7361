// The request body layout, the status table, header validity and the faults recorded while a
// request is built. The exchange itself is covered by upload_test against a loopback server.
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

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

}  // namespace
