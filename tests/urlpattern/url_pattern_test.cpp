#include "platform/urlpattern/url_pattern.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::UrlPattern;
using platform::UrlPatternInit;

constexpr const char* kHost = "app.quarvel.example";

std::string host_pattern(const char* tail) { return std::string("https://") + kHost + tail; }

struct Components {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

void expect_components(const UrlPattern& p, const Components& c, const std::string& what) {
    EXPECT_EQ(p.protocol(), c.protocol) << what;
    EXPECT_EQ(p.username(), c.username) << what;
    EXPECT_EQ(p.password(), c.password) << what;
    EXPECT_EQ(p.hostname(), c.hostname) << what;
    EXPECT_EQ(p.port(), c.port) << what;
    EXPECT_EQ(p.pathname(), c.pathname) << what;
    EXPECT_EQ(p.search(), c.search) << what;
    EXPECT_EQ(p.hash(), c.hash) << what;
}

// --- Remote page patterns of the page permissions --------------------------------------------

TEST(RemotePattern, AllFourTextsReadAsOneOriginWithAnyPathQueryAndFragment) {
    const Components any_page{"https", "*", "*", kHost, "", "*", "*", "*"};
    for (const char* tail : {"", "/"}) {
        auto p = platform::compile_remote_pattern(host_pattern(tail));
        ASSERT_TRUE(p) << p.error();
        expect_components(*p, any_page, host_pattern(tail));
    }
    auto star = platform::compile_remote_pattern(host_pattern("/*"));
    ASSERT_TRUE(star) << star.error();
    expect_components(*star, {"https", "*", "*", kHost, "", "/*", "*", "*"}, "/*");
    auto stars = platform::compile_remote_pattern(host_pattern("/**"));
    ASSERT_TRUE(stars) << stars.error();
    expect_components(*stars, {"https", "*", "*", kHost, "", "/**", "*", "*"}, "/**");
}

TEST(RemotePattern, ExplicitSearchAndHashAreKept) {
    auto p = platform::compile_remote_pattern(host_pattern("/x?desktop=1#top"));
    ASSERT_TRUE(p) << p.error();
    expect_components(*p, {"https", "*", "*", kHost, "", "/x", "desktop=1", "top"}, "explicit");
    // An empty search or hash still becomes a wildcard.
    auto empty = platform::compile_remote_pattern(host_pattern("/x?#"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->search(), "*");
    EXPECT_EQ(empty->hash(), "*");
}

TEST(RemotePattern, TextWithoutProtocolIsRefused) {
    EXPECT_FALSE(platform::compile_remote_pattern("/only/a/path"));
    EXPECT_FALSE(platform::compile_remote_pattern("app.quarvel.example"));
}

struct PageCase {
    const char* url;
    bool admitted;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.url; }

class RemotePatternMatrix : public testing::TestWithParam<PageCase> {};

TEST_P(RemotePatternMatrix, EveryTextGivesTheSameOutcome) {
    const PageCase& c = GetParam();
    for (const char* tail : {"", "/", "/*", "/**"}) {
        auto p = platform::compile_remote_pattern(host_pattern(tail));
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->test(c.url), c.admitted) << host_pattern(tail) << " vs " << c.url;
        if (auto parsed = platform::url::parse_url(c.url)) {
            EXPECT_EQ(p->test(*parsed), c.admitted) << "parsed " << c.url;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RemotePatternMatrix,
    testing::Values(
        PageCase{"https://app.quarvel.example", true},
        PageCase{"https://app.quarvel.example/", true},
        PageCase{"https://app.quarvel.example/?desktop=1", true},
        PageCase{"https://app.quarvel.example/a/b/c?x=1&y=2#frag", true},
        PageCase{"https://app.quarvel.example/%2e%2E/../x", true},
        PageCase{"https://APP.Quarvel.EXAMPLE/", true},  // hosts are lower-cased by the parser
        PageCase{"HTTPS://app.quarvel.example/", true},
        PageCase{"https://app.quarvel.example:443/", true},          // the default port is no port
        PageCase{"https://user:secret@app.quarvel.example/", true},  // userinfo is "*"
        PageCase{"http://app.quarvel.example/", false},
        PageCase{"wss://app.quarvel.example/", false},
        PageCase{"https://app.quarvel.example:8443/", false},
        PageCase{"https://app.quarvel.example:80/", false},
        PageCase{"https://app.quarvel.example.evil.test/", false},
        PageCase{"https://evil-app.quarvel.example/", false},
        PageCase{"https://sub.app.quarvel.example/", false},
        PageCase{"https://app.quarvel.example./", false},
        PageCase{"https://quarvel.example/", false},
        PageCase{"https://evil.test/?u=https://app.quarvel.example/", false},
        PageCase{"https://evil.test/#app.quarvel.example", false},
        PageCase{"https://app.quarvel.example@evil.test/", false},
        PageCase{"blob:https://app.quarvel.example/0b6f2a4e", false},
        PageCase{"data:text/html,<p>app.quarvel.example</p>", false},
        PageCase{"about:blank", false}, PageCase{"file:///app.quarvel.example/", false},
        PageCase{"not a url", false}, PageCase{"", false}));

TEST(RemotePattern, PlainConstructorStringWithSlashMatchesOnlyTheRoot) {
    // Without the page-permission reading "https://host/" is a pathname of exactly "/".
    auto p = UrlPattern::create(host_pattern("/"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->pathname(), "/");
    EXPECT_TRUE(p->test(host_pattern("/?desktop=1")));
    EXPECT_FALSE(p->test(host_pattern("/page")));
    auto bare = UrlPattern::create(host_pattern(""));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->pathname(), "*");
}

// --- Construction and canonicalized component strings --------------------------------------

struct ConstructCase {
    const char* input;
    const char* base;  // nullptr: none
    Components expected;
};

void PrintTo(const ConstructCase& c, std::ostream* os) { *os << c.input; }

// The table's base is nullptr for none.
platform::Result<UrlPattern> create_with_base(const char* input, const char* base) {
    return base != nullptr ? UrlPattern::create(input, std::string_view(base))
                           : UrlPattern::create(input);
}

class ConstructorString : public testing::TestWithParam<ConstructCase> {};

TEST_P(ConstructorString, GivesCanonicalComponents) {
    const ConstructCase& c = GetParam();
    auto p = create_with_base(c.input, c.base);
    ASSERT_TRUE(p) << c.input << ": " << p.error();
    expect_components(*p, c.expected, c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConstructorString,
    testing::Values(
        ConstructCase{"https://example.com/:category/*",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/:category/*", "*", "*"}},
        ConstructCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
                      nullptr,
                      {"http{s}?", "*", "*", "{:subdomain.}?shop.example", "",
                       "/products/:id([0-9]+)", "", "reviews"}},
        ConstructCase{"../admin/*",
                      "https://discussion.example/forum/?page=2",
                      {"https", "*", "*", "discussion.example", "", "/admin/*", "*", "*"}},
        ConstructCase{"https://example.com:8080/foo?bar#baz",
                      nullptr,
                      {"https", "*", "*", "example.com", "8080", "/foo", "bar", "baz"}},
        ConstructCase{"https://example.com:443/",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/", "*", "*"}},
        ConstructCase{
            "http://example.com:80", nullptr, {"http", "*", "*", "example.com", "", "*", "*", "*"}},
        ConstructCase{"https://*:*", nullptr, {"https", "*", "*", "*", "*", "*", "*", "*"}},
        ConstructCase{"HTTPS://EXAMPLE.COM/Path",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/Path", "*", "*"}},
        ConstructCase{"https://us er\\:p ss@example.com/",
                      nullptr,
                      {"https", "us%20er", "p%20ss", "example.com", "", "/", "*", "*"}},
        // ":pass" is a named group, so this is a username pattern and no password.
        ConstructCase{"https://user:pass@example.com/",
                      nullptr,
                      {"https", "user:pass", "*", "example.com", "", "/", "*", "*"}},
        ConstructCase{"https://example.com/caf\xC3\xA9 x",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/caf%C3%A9%20x", "*", "*"}},
        ConstructCase{"https://m\xC3\xBCnchen.example/",
                      nullptr,
                      {"https", "*", "*", "xn--mnchen-3ya.example", "", "/", "*", "*"}},
        ConstructCase{"https://[\\:\\:1]:8080/",
                      nullptr,
                      {"https", "*", "*", "[\\:\\:1]", "8080", "/", "*", "*"}},
        ConstructCase{"https://[0\\:0\\:\\:AB]/",
                      nullptr,
                      {"https", "*", "*", "[0\\:0\\:\\:ab]", "", "/", "*", "*"}},
        ConstructCase{"https://*.example.com/*",
                      nullptr,
                      {"https", "*", "*", "*.example.com", "", "/*", "*", "*"}},
        ConstructCase{"https://example.com/foo/../bar/./baz",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/bar/baz", "*", "*"}},
        ConstructCase{"https://example.com?q=a b",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/", "q=a%20b", "*"}},
        ConstructCase{"https://example.com#a b",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/", "", "a%20b"}},
        ConstructCase{
            "data\\:text/plain,*", nullptr, {"data", "*", "*", "", "", "text/plain,*", "*", "*"}},
        ConstructCase{"https://example.com?:q",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/", ":q", "*"}},
        ConstructCase{"https://example.com/a\\+b\\:c",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/a\\+b\\:c", "*", "*"}},
        ConstructCase{"https://example.com/{foo}",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/foo", "*", "*"}},
        ConstructCase{"https://example.com/(.*)",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/*", "*", "*"}},
        ConstructCase{"https://example.com/:name{x}",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "{/:name}x", "*", "*"}},
        ConstructCase{"https://example.com/:id(\\d+)",
                      nullptr,
                      {"https", "*", "*", "example.com", "", "/:id(\\d+)", "*", "*"}},
        ConstructCase{"?q=1",
                      "https://example.com/a?b#c",
                      {"https", "*", "*", "example.com", "", "/a", "q=1", "*"}},
        ConstructCase{"#frag",
                      "https://example.com/a?b#c",
                      {"https", "*", "*", "example.com", "", "/a", "b", "frag"}}));

TEST(ConstructorStringParse, MarksAbsentComponentsAsAbsent) {
    auto init = platform::parse_constructor_string("https://example.com");
    ASSERT_TRUE(init) << init.error();
    UrlPatternInit expected;
    expected.protocol = "https";
    expected.hostname = "example.com";
    expected.port = "";  // a hostname without a port means the default port
    EXPECT_EQ(*init, expected);

    auto with_search = platform::parse_constructor_string("https://example.com?x");
    ASSERT_TRUE(with_search);
    EXPECT_EQ(with_search->pathname, "/");  // special scheme: the pathname defaults to "/"
    EXPECT_EQ(with_search->search, "x");
    EXPECT_FALSE(with_search->hash.has_value());
}

TEST(UrlPatternCreate, FromInitDefaultsMissingComponentsToWildcards) {
    UrlPatternInit init;
    init.pathname = "/blog/:title";
    auto p = UrlPattern::create(init);
    ASSERT_TRUE(p) << p.error();
    expect_components(*p, {"*", "*", "*", "*", "*", "/blog/:title", "*", "*"}, "init");
    EXPECT_FALSE(p->has_regexp_groups());

    UrlPatternInit with_port;
    with_port.protocol = "http";
    with_port.port = "80";
    auto q = UrlPattern::create(with_port);
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->port(), "");  // the scheme's default port
    with_port.protocol = "*";
    with_port.port = "080";
    auto r = UrlPattern::create(with_port);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->port(), "80");
}

TEST(UrlPatternCreate, ReportsErrorsAsFailures) {
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"/no/protocol/and/no/base", nullptr},
        {"relative", "not a base url"},
        {"https://example.com/:id(", nullptr},    // unclosed regexp group
        {"https://example.com/(?x)", nullptr},    // a regexp may not start with "?"
        {"https://example.com/([a-z)", nullptr},  // invalid regular expression
        {"https://example.com/:a/:a", nullptr},   // duplicate group name
        {"https://example.com/{abc", nullptr},    // unclosed group
        {"https://exa mple.com/", nullptr},       // forbidden host code point
        {"https://example.com:99999/", nullptr},  // port out of range
        {"https://[::1]/", nullptr},              // "::" is no group name; needs "\\:"
        {"data:text/plain", nullptr},             // ":text" is a group: no protocol
        {"https://[::1x]/", nullptr},             // not an IPv6 pattern character
        {"htt p://example.com/", nullptr},        // invalid protocol
        {"https://example.com/\\", nullptr},
        {"https://example.com/a+b",
         nullptr},  // a modifier with nothing to modify      // trailing backslash
    };
    for (const auto& [input, base] : bad) {
        auto p =
            base ? UrlPattern::create(input, std::string_view(base)) : UrlPattern::create(input);
        EXPECT_FALSE(p) << input;
        if (!p) {
            EXPECT_FALSE(p.error().empty()) << input;
        }
    }
    UrlPatternInit init;
    init.pathname = "/:id(\\d+";
    EXPECT_FALSE(UrlPattern::create(init));
}

// --- Matching behaviours of the standard ---------------------------------------------------

struct MatchCase {
    const char* pattern;
    const char* base;  // for the pattern; nullptr: none
    const char* url;
    bool matches;
};

class PatternTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternTest, MatchesAsTheStandardSays) {
    const MatchCase& c = GetParam();
    auto p = create_with_base(c.pattern, c.base);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->test(c.url), c.matches) << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternTest,
    testing::Values(
        MatchCase{"https://example.com/:category/*", nullptr, "https://example.com/products/",
                  true},
        MatchCase{"https://example.com/:category/*", nullptr,
                  "https://example.com/blog/our-greatest-product-ever", true},
        MatchCase{"https://example.com/:category/*", nullptr, "https://example.com/", false},
        MatchCase{"https://example.com/:category/*", nullptr, "http://example.com/products/",
                  false},
        MatchCase{"https://example.com/:category/*", nullptr,
                  "https://example.com:8443/blog/our-greatest-product-ever", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://shop.example/products/74205#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://kathryn@voyager.shop.example/products/74656#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "http://insecure.shop.example/products/1701#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://shop.example/products/2000", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "http://shop.example:8080/products/0#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://nx.shop.example/products/01?speed=5#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://shop.example/products/chair#reviews", false},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "https://discussion.example/admin/", true},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "https://edd:librarian@discussion.example/admin/update?id=1", true},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "https://discussion.example/forum/admin/", false},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "http://discussion.example:8080/admin/update?id=1", false},
        MatchCase{"https://x.test/blog/:title", nullptr, "https://x.test/blog/hello-world", true},
        MatchCase{"https://x.test/blog/:title", nullptr, "https://x.test/blog/2012/02", false},
        MatchCase{"https://x.test/blog/:year(\\d+)/:month(\\d+)", nullptr,
                  "https://x.test/blog/2012/02", true},
        MatchCase{"https://x.test/products/:id?", nullptr, "https://x.test/products", true},
        MatchCase{"https://x.test/products/:id?", nullptr, "https://x.test/products/2", true},
        MatchCase{"https://x.test/products/:id?", nullptr, "https://x.test/products/", false},
        MatchCase{"https://x.test/products/{:id}?", nullptr, "https://x.test/products/", true},
        MatchCase{"https://x.test/products/*", nullptr, "https://x.test/products/a/b", true},
        MatchCase{"https://x.test/foo/:bar?/baz", nullptr, "https://x.test/foo/baz", true},
        MatchCase{"https://x.test/foo/:bar*", nullptr, "https://x.test/foo", true},
        MatchCase{"https://x.test/foo/:bar*", nullptr, "https://x.test/foo/a/b", true},
        MatchCase{"https://x.test/foo/:bar+", nullptr, "https://x.test/foo", false},
        MatchCase{"https://*.example.com", nullptr, "https://a.b.example.com/", true},
        MatchCase{"https://*.example.com", nullptr, "https://example.com/", false},
        MatchCase{"https://:sub.example.com", nullptr, "https://a.b.example.com/", false},
        MatchCase{"https://*", nullptr, "https://any.test:443/", true},
        MatchCase{"https://*", nullptr, "https://any.test:8443/", false},
        MatchCase{"https://*:*", nullptr, "https://any.test:8443/", true},
        MatchCase{"https://[\\:\\:1]/", nullptr, "https://[0:0::1]/", true},
        MatchCase{"https://x.test/?:q", nullptr, "https://x.test/?any%20thing", true},
        MatchCase{"https://x.test/?:q", nullptr, "https://x.test/?", false},
        MatchCase{"https://example.com/caf\xC3\xA9", nullptr, "https://example.com/caf%C3%A9",
                  true},
        MatchCase{"https://example.com/a", nullptr, "https://example.com/A", false},
        MatchCase{"data\\:text/*", nullptr, "data:text/plain,hello", true},
        MatchCase{"https://x.test/a\\+b", nullptr, "https://x.test/a+b", true},
        MatchCase{"https://127.0.0.1/", nullptr, "https://0x7f.0.0.1/", true},
        MatchCase{"https://x.test/([^]*)", nullptr, "https://x.test/a/b", true},
        MatchCase{"https://x.test/a([]*)", nullptr, "https://x.test/a", true},
        MatchCase{"https://x.test/a([]+)", nullptr, "https://x.test/ab", false}));

TEST(UrlPatternMatch, IgnoreCaseMatchesPathSearchAndHash) {
    auto p = UrlPattern::create("https://example.com/FOO?Q#H", std::nullopt, {.ignore_case = true});
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->test("https://EXAMPLE.com/foo?q#h"));
    auto strict = UrlPattern::create("https://example.com/FOO");
    ASSERT_TRUE(strict);
    EXPECT_FALSE(strict->test("https://example.com/foo"));
}

TEST(UrlPatternMatch, RelativeInputResolvesAgainstItsBase) {
    auto p = UrlPattern::create("https://example.com/foo/*");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->test("bar/baz", "https://example.com/foo/"));
    EXPECT_FALSE(p->test("../bar", "https://example.com/foo/"));
    EXPECT_FALSE(p->test("bar", "not a base"));
}

TEST(UrlPatternMatch, InitInputIsCanonicalizedBeforeMatching) {
    UrlPatternInit pattern_init;
    pattern_init.hostname = "example.com";
    pattern_init.pathname = "/a%20b";
    auto p = UrlPattern::create(pattern_init);
    ASSERT_TRUE(p) << p.error();
    UrlPatternInit input;
    input.hostname = "EXAMPLE.com";
    input.pathname = "/a b";
    EXPECT_TRUE(p->test(input));
    input.base_url = "https://other.test/";
    EXPECT_TRUE(p->test(input));  // given components win over the base
    input.hostname.reset();
    EXPECT_FALSE(p->test(input));  // the hostname now comes from the base
    UrlPatternInit bad;
    bad.hostname = "exa mple.com";
    EXPECT_FALSE(p->test(bad));  // an input that fails to canonicalize does not match
}

TEST(UrlPatternExec, ReportsNamedNumberedAndUnmatchedGroups) {
    auto p = UrlPattern::create("https://:sub.example.com/:category/*");
    ASSERT_TRUE(p) << p.error();
    auto r = p->exec("https://shop.example.com/products/shoes/red?x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hostname.input, "shop.example.com");
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(r->hostname.groups, (Groups{{"sub", "shop"}}));
    EXPECT_EQ(r->pathname.groups, (Groups{{"category", "products"}, {"0", "shoes/red"}}));
    EXPECT_EQ(r->search.groups, (Groups{{"0", "x"}}));
    EXPECT_FALSE(p->exec("https://example.com/products/x"));

    auto optional = UrlPattern::create("https://x.test/products/:id?");
    ASSERT_TRUE(optional);
    auto none = optional->exec("https://x.test/products");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->pathname.groups, (Groups{{"id", std::nullopt}}));
}

TEST(UrlPatternExec, RegexpGroupsAreReported) {
    auto p = UrlPattern::create("https://x.test/:id(\\d+)");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->has_regexp_groups());
    auto r = p->exec("https://x.test/42");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pathname.groups.at(0).second, "42");
    EXPECT_FALSE(p->test("https://x.test/abc"));
}

TEST(UrlPatternCopy, CopiesShareTheCompiledForm) {
    auto p = platform::compile_remote_pattern(host_pattern("/*"));
    ASSERT_TRUE(p);
    const UrlPattern copy = *p;
    EXPECT_EQ(&copy.pathname(), &p->pathname());
    EXPECT_TRUE(copy.test(host_pattern("/x")));
}

}  // namespace
