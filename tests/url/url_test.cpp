#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace platform::url;

Url must_parse(std::string_view input, const Url* base = nullptr) {
    auto url = parse_url(input, base);
    EXPECT_TRUE(url) << input << ": " << (url ? "" : url.error());
    return url ? *url : Url{};
}

TEST(UrlParse, FailureTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"/relative", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://exa mple.org/", "invalid domain character"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://example.org:65536/", "invalid port number"},
        {"http://example.org:8a/", "invalid port number"},
        {"http://\xE2\x80\x8D.example/", "invalid international domain name"},
    };
    for (const auto& [input, text] : cases) {
        auto url = parse_url(input);
        ASSERT_FALSE(url) << input;
        EXPECT_EQ(url.error(), text) << input;
    }
}

TEST(UrlParse, ComponentsAndCredentials) {
    Url url = must_parse("HTTPS://us%65r:p%40ss@EXAMPLE.org:443/a/./b/../c?q=1 2#frag ment");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.username, "us%65r");
    EXPECT_EQ(url.password, "p%40ss");
    EXPECT_FALSE(url.port);  // default port dropped
    EXPECT_EQ(href(url), "https://us%65r:p%40ss@example.org/a/c?q=1%202#frag%20ment");
    EXPECT_EQ(origin(url), "https://example.org");
    EXPECT_TRUE(includes_credentials(url));
    EXPECT_EQ(percent_decode(url.password), "p@ss");

    url.username.clear();
    url.password.clear();
    EXPECT_EQ(serialize_url(url, /*exclude_fragment=*/true), "https://example.org/a/c?q=1%202");
}

TEST(UrlParse, RelativeResolution) {
    const Url base = must_parse("http://example.org:8080/dir/page?x#y");
    EXPECT_EQ(href(must_parse("/other", &base)), "http://example.org:8080/other");
    EXPECT_EQ(href(must_parse("https://other.example/x", &base)), "https://other.example/x");
    EXPECT_EQ(href(must_parse("//h2/p", &base)), "http://h2/p");
    EXPECT_EQ(href(must_parse("?z", &base)), "http://example.org:8080/dir/page?z");
    EXPECT_EQ(href(must_parse("sib", &base)), "http://example.org:8080/dir/sib");
    EXPECT_EQ(href(must_parse("../../..", &base)), "http://example.org:8080/");
}

TEST(UrlHost, Ipv4AndIpv6Forms) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://017700000001/", "127.0.0.1"},
        {"http://4294967295/", "255.255.255.255"},
        {"http://127.0.0.1./", "127.0.0.1"},
        {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(hostname(must_parse(input)), expected) << input;
    }
    EXPECT_FALSE(parse_url("http://4294967296/"));
    EXPECT_FALSE(parse_url("http://1.2.3.4.5/"));
    EXPECT_EQ(must_parse("http://1.2.3.4.5.example/").host->kind, Host::Kind::domain);
}

TEST(UrlHost, DomainToAscii) {
    EXPECT_EQ(hostname(must_parse("http://B\xC3\xBC"
                                  "cher.example/")),
              "xn--bcher-kva.example");
    // Non-transitional: sharp s survives as itself.
    EXPECT_EQ(hostname(must_parse("http://fa\xC3\x9F.de/")), "xn--fa-hia.de");
    // Relaxed flags: leading hyphen and empty labels pass; strict mode refuses them.
    EXPECT_TRUE(domain_to_ascii("-x.\xC3\xA9"));
    EXPECT_FALSE(domain_to_ascii("-x.\xC3\xA9", /*be_strict=*/true));
    EXPECT_EQ(hostname(must_parse("http://a..b/")), "a..b");
    // Percent-decoding happens before IDNA for special URLs only.
    EXPECT_EQ(hostname(must_parse("http://%65xample.org/")), "example.org");
    EXPECT_EQ(hostname(must_parse("foo://%65xample.org/")), "%65xample.org");
}

TEST(UrlPath, OpaqueAndFileQuirks) {
    Url mail = must_parse("mailto:someone@example.org?subject=hi");
    EXPECT_TRUE(has_opaque_path(mail));
    EXPECT_EQ(pathname(mail), "someone@example.org");
    EXPECT_EQ(origin(mail), "null");
    EXPECT_FALSE(parse_url("rel", &mail));

    EXPECT_EQ(href(must_parse("file:///C|/dir/../..")), "file:///C:/");
    EXPECT_EQ(href(must_parse("file://localhost/etc")), "file:///etc");
    EXPECT_EQ(href(must_parse("web+demo:/.//not-a-host/")), "web+demo:/.//not-a-host/");
}

TEST(UrlEncode, SetsDifferWhereTheStandardSaysSo) {
    const std::string all = " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~";
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::fragment),
              "%20%22#%3C%3E?^%60{}/:;=@[\\]|$%&+,!'()~");
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::query),
              "%20%22%23%3C%3E?^`{}/:;=@[\\]|$%&+,!'()~");
    EXPECT_EQ(utf8_percent_encode("'", EncodeSet::special_query), "%27");
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::path),
              "%20%22%23%3C%3E%3F%5E%60%7B%7D/:;=@[\\]|$%&+,!'()~");
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::userinfo),
              "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!'()~");
    EXPECT_EQ(utf8_percent_encode(all, EncodeSet::component),
              "%20%22%23%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!'()~");
    EXPECT_EQ(utf8_percent_encode("a b!~\xC3\xA9", EncodeSet::application_x_www_form_urlencoded,
                                  /*space_as_plus=*/true),
              "a+b%21%7E%C3%A9");
    EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
}

TEST(UrlStateOverride, ComponentCanonicalization) {
    // How URL Pattern canonicalizes components: a dummy URL and one state.
    Url url = must_parse("https://dummy.invalid/");
    ASSERT_TRUE(basic_url_parse("EXAMPLE.com", nullptr, url, UrlState::hostname));
    EXPECT_EQ(hostname(url), "example.com");
    EXPECT_FALSE(basic_url_parse("host:8080", nullptr, url, UrlState::hostname));

    ASSERT_TRUE(basic_url_parse("0443", nullptr, url, UrlState::port));
    EXPECT_EQ(port(url), "");  // the scheme's default
    ASSERT_TRUE(basic_url_parse("8080", nullptr, url, UrlState::port));
    EXPECT_EQ(port(url), "8080");
    EXPECT_FALSE(basic_url_parse("x80", nullptr, url, UrlState::port));

    url.path.clear();
    ASSERT_TRUE(basic_url_parse("/a b/%2e%2E/c", nullptr, url, UrlState::path_start));
    EXPECT_EQ(pathname(url), "/c");

    url.query = std::string();
    ASSERT_TRUE(basic_url_parse("a=b c#d", nullptr, url, UrlState::query));
    EXPECT_EQ(*url.query, "a=b%20c%23d");

    url.fragment = std::string();
    ASSERT_TRUE(basic_url_parse("x`y", nullptr, url, UrlState::fragment));
    EXPECT_EQ(*url.fragment, "x%60y");

    ASSERT_TRUE(basic_url_parse("wss:", nullptr, url, UrlState::scheme_start));
    EXPECT_EQ(url.scheme, "wss");
    ASSERT_TRUE(basic_url_parse("foo:", nullptr, url, UrlState::scheme_start));
    EXPECT_EQ(url.scheme, "wss");  // a special scheme never becomes a non-special one

    // States that need a base refuse to run without one.
    EXPECT_FALSE(basic_url_parse("x", nullptr, url, UrlState::relative));
    EXPECT_FALSE(basic_url_parse("/x", nullptr, url, UrlState::relative_slash));

    Url opaque = must_parse("data:,");
    opaque.opaque_path = std::string();
    ASSERT_TRUE(basic_url_parse("a b\x01", nullptr, opaque, UrlState::opaque_path));
    EXPECT_EQ(*opaque.opaque_path, "a b%01");
}

TEST(UrlHelpers, SchemesAndSetters) {
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("ftp"), 21);
    EXPECT_FALSE(default_port("file"));
    EXPECT_TRUE(is_special_scheme("file"));
    EXPECT_FALSE(is_special_scheme("HTTP"));  // schemes are compared lower case

    Url url = must_parse("http://h/");
    set_username(url, "a@b");
    set_password(url, "c:d");
    EXPECT_EQ(href(url), "http://a%40b:c%3Ad@h/");
    EXPECT_TRUE(cannot_have_username_password_port(must_parse("file:///x")));
}

}  // namespace

namespace {

// The IDNA processor is created on first use and shared; parsing from several threads at once
// (uploads run on worker threads) must not race on it.
TEST(UrlThreads, ConcurrentParsingSharesTheIdnaProcessor) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good] {
            for (int i = 0; i < 50; ++i) {
                auto url = platform::url::parse_url(
                    "https://B\xC3\xBC"
                    "cher.example:8443/p?q");
                if (url && platform::url::host(*url) == "xn--bcher-kva.example:8443") ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 200);
}

}  // namespace
