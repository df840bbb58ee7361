// Component expressions: ECMAScript's syntax and meaning under ICU, the equivalent forms of
// repeated wildcards, and patterns whose naive expressions backtrack without bound.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/urlpattern/url_pattern.hpp"

namespace {

using platform::UrlPattern;
using platform::UrlPatternInit;
using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;

UrlPatternInit path_pattern(std::string pathname) {
    UrlPatternInit init;
    init.protocol = "https";
    init.hostname = "h";
    init.pathname = std::move(pathname);
    return init;
}

TEST(UrlPatternRegexp, EscapesFollowEcmaScriptNotIcu) {
    struct Case {
        const char* regexp;
        bool valid;
    };
    const Case cases[] = {
        // ICU knows these; ECMAScript with the v flag does not.
        {"\\A", false},
        {"a\\z", false},
        {"a\\Z", false},
        {"\\Qa\\E", false},
        {"\\e", false},
        {"\\a", false},
        {"\\h", false},
        {"\\X", false},
        {"\\G", false},
        {"\\N{LATIN SMALL LETTER A}", false},
        {"\\-", false},  // only inside a class
        {"\\c1", false},
        {"\\u{110000}", false},
        {"a{", false},
        {"a{2,1}", false},
        {"a*+", false},  // possessive
        {"(?>a)", false},
        {"(?#note)a", false},
        {"(?i)a", false},
        {"[a-]", false},  // "-" must be escaped in a v-flag class
        {"[(]", false},
        {"[{ab}]", false},
        {"[a&&&b]", false},
        {"[!!]", false},
        {"\\p{Foo=L}", false},
        {"\\p{letter}", false},  // ICU matches property names loosely
        {"\\p{Script=greek}", false},
        {"\\p{Lu }", false},
        {"\\p{Hyphen}", false},  // not one of ECMAScript's properties
        // ECMAScript's own escapes and class syntax.
        {"\\d\\D\\s\\S\\w\\W", true},
        {"\\bx\\B", true},
        {"\\x41\\u0041\\u{1F600}\\uD83D\\uDE00", true},
        {"\\f\\n\\r\\t\\v\\0\\cJ", true},
        {"\\p{L}\\P{Lu}\\p{Script=Greek}\\p{ASCII}", true},
        {"\\p{Letter}\\p{gc=Nd}\\p{sc=Grek}\\p{scx=Latn}\\p{Alpha}\\p{Any}", true},
        {"a{0,99999999999}b{99999999999}?", true},  // beyond ICU's counts
        {"\\.\\*\\+\\?\\^\\$\\{\\}\\[\\]\\|\\/\\\\", true},
        {"[\\-\\&\\!\\#\\%\\,\\:\\;\\<\\=\\>\\@\\`\\~\\b]", true},
        {"[[a-z]--[aeiou]]", true},
        {"[[a-z]&&[a-f]]", true},
        {"[\\p{L}\\d_]", true},
        {"a{2}b{1,}c{0,3}?", true},
        {"(?<=a)b(?!c)", true},
        {"(?<name>a)\\k<name>", true},
    };
    for (const Case& c : cases) {
        const auto p = UrlPattern::create(path_pattern(std::string("/(") + c.regexp + ")"));
        EXPECT_EQ(static_cast<bool>(p), c.valid) << c.regexp;
    }
}

TEST(UrlPatternRegexp, ClassesAndEscapesMeanWhatEcmaScriptSays) {
    struct Case {
        const char* pathname;
        bool ignore_case;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        // A v-flag class: "[:alpha:]" is a nested class of five characters, not POSIX's.
        {"/([[:alpha:]]+)", false, "/lap", true},
        {"/([[:alpha:]]+)", false, "/b", false},
        {"/(\\d+)", false, "/42", true},
        {"/(\\d+)", false, "/4a", false},
        {"/(\\w+)", false, "/a_9", true},
        {"/(\\w+)", false, "/a-9", false},
        {"/(a\\b-)", false, "/a-", true},
        {"/(a\\Bb)", false, "/ab", true},
        {"/([[a-z]--[aeiou]]+)", false, "/xyz", true},
        {"/([[a-z]--[aeiou]]+)", false, "/xaz", false},
        {"/(a.b)", false, "/a-b", true},
        {"/(a{2,99999999999})", false, "/aaa", true},
        {"/(b|a{99999999999})", false, "/b", true},
        {"/(b|a{99999999999})", false, "/a", false},
        {"/(\\p{Lu}+)", false, "/AB", true},
        {"/(\\p{Lu}+)", false, "/Ab", false},
        {"/(\\p{Lu}+)", true, "/Ab", true},
        // ignoreCase: a class and its complement are closed over case first.
        {"/([^a])", true, "/A", false},
        {"/([^a])", true, "/b", true},
        {"/([a-c]+)", true, "/AbC", true},
        {"/(\\W)", true, "/S", false},
        {"/lap", true, "/LAP", true},
        {"/(\\x4B)", true, "/k", true},
    };
    for (const Case& c : cases) {
        const auto p = UrlPattern::create(path_pattern(c.pathname), {.ignore_case = c.ignore_case});
        ASSERT_TRUE(p) << c.pathname << ": " << p.error();
        EXPECT_EQ(p->test(std::string("https://h") + c.path), c.matches)
            << c.pathname << " " << c.path;
    }
    // A back reference under ignoreCase would compare case-sensitively in the engine.
    EXPECT_FALSE(UrlPattern::create(path_pattern("/(?<a>x)\\k<a>"), {.ignore_case = true}));
}

TEST(UrlPatternRegexp, RepeatedWildcardsCaptureAsTheStandardFormsDo) {
    struct Case {
        const char* pathname;
        const char* path;
        Groups groups;
    };
    const Case cases[] = {
        {"***", "/ab", {{"0", "/ab"}, {"1", ""}}},
        {"****z", "/abz", {{"0", "/ab"}, {"1", ""}}},
        {"(.*)*(.*)+z", "/abz", {{"0", "/ab"}, {"1", ""}}},
        {"/**", "/a/b", {{"0", "a/b"}}},
        {"/*+", "/a/b", {{"0", "a/b"}}},
        {"/*/**", "/a/b/c", {{"0", "a/b/c"}, {"1", std::nullopt}}},
        {"/*/**", "/a", {{"0", "a"}, {"1", std::nullopt}}},
        {"/:x*", "/a/b", {{"x", "a/b"}}},
        {"*?*", "/ab", {{"0", "/ab"}, {"1", ""}}},
        {"*{*}?", "/ab", {{"0", "/ab"}, {"1", std::nullopt}}},
        {"/*?x", "/x", {{"0", ""}}},  // the iteration held the prefix
        {"/*?x", "/yx", {{"0", "y"}}},
    };
    for (const Case& c : cases) {
        const auto p = UrlPattern::create(path_pattern(c.pathname));
        ASSERT_TRUE(p) << c.pathname << ": " << p.error();
        const auto r = p->exec(std::string("https://h") + c.path);
        ASSERT_TRUE(r) << c.pathname << " " << c.path;
        EXPECT_EQ(r->pathname.groups, c.groups) << c.pathname << " " << c.path;
    }
}

TEST(UrlPatternRegexp, OptionalGroupThatMatchedEmptyIsUndefined) {
    UrlPatternInit init;
    init.search = "(.*)?";
    init.hash = "(a|)?";
    const auto p = UrlPattern::create(init);
    ASSERT_TRUE(p) << p.error();
    auto empty = p->exec("https://h/?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->search.groups, (Groups{{"0", std::nullopt}}));
    EXPECT_EQ(empty->hash.groups, (Groups{{"0", std::nullopt}}));
    auto full = p->exec("https://h/?q#a");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->search.groups, (Groups{{"0", "q"}}));
    EXPECT_EQ(full->hash.groups, (Groups{{"0", "a"}}));
    // Outside an optional group an empty capture stays the empty string.
    const auto star = UrlPattern::create(path_pattern("/a*"));
    ASSERT_TRUE(star);
    auto r = star->exec("https://h/a");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pathname.groups, (Groups{{"0", ""}}));
}

TEST(UrlPatternRegexp, PatternsThatBacktrackWithoutBoundAnswer) {
    const std::string miss = "https://h/" + std::string(24, 'a');
    for (int stars : {4, 6, 26, 101}) {
        const std::string text = "https://h/" + std::string(static_cast<std::size_t>(stars), '*');
        const auto p = UrlPattern::create(text + "z");
        ASSERT_TRUE(p) << p.error();
        EXPECT_FALSE(p->test(miss)) << stars;
        EXPECT_TRUE(p->test(miss + "z")) << stars;
    }
    // Nested repetitions the text spells out itself: the engine's limit ends them as no match.
    for (const char* pathname : {"/((?:a*)*)b", "/((?:a|aa)*)b", "/(a*)*(a*)*(a*)*b"}) {
        const auto p = UrlPattern::create(path_pattern(pathname));
        ASSERT_TRUE(p) << pathname << ": " << p.error();
        EXPECT_FALSE(p->test(miss + std::string(40, 'a'))) << pathname;
        EXPECT_TRUE(p->test("https://h/aab")) << pathname;
    }
    // A protocol of wildcards is matched against the special schemes while the string parses.
    const std::string text = "htt" + std::string(26, '*') + "https://h/";
    const auto init = platform::parse_constructor_string(text);
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(init->protocol, "htt" + std::string(26, '*') + "https");
    EXPECT_EQ(init->hostname, "h");
}

TEST(UrlPatternPort, FixedDigitsBesideAWildcardKeepADefaultPort) {
    struct Case {
        const char* protocol;  // nullptr: none given
        const char* port;
        const char* canonical;
    };
    const Case cases[] = {
        {"https", "443*", "443*"},  {nullptr, "443*", "443*"}, {"http", "80{0}?", "80{0}?"},
        {"http", "(80)*", "(80)*"}, {"https", "443", ""},      {"http", "080", "80"},
        {nullptr, "443", "443"},
    };
    for (const Case& c : cases) {
        UrlPatternInit init;
        if (c.protocol) init.protocol = c.protocol;
        init.port = c.port;
        const auto p = UrlPattern::create(init);
        ASSERT_TRUE(p) << c.port << ": " << p.error();
        EXPECT_EQ(p->port(), c.canonical) << c.port;
    }
    UrlPatternInit init;
    init.protocol = "https";
    init.port = "443*";
    const auto p = UrlPattern::create(init);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->test("https://h:4430/"));
    EXPECT_FALSE(p->test("https://h:8443/"));
}

}  // namespace
