#include "platform/glob/label_pattern.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct LabelCase {
    const char* pattern;
    const char* label;
    bool matches;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" ~ \"" << c.label << '"';
}

class LabelPatternMatch : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelPatternMatch, MatchesWholeLabelCaseSensitively) {
    const LabelCase& c = GetParam();
    auto pattern = platform::compile_label_pattern(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(platform::matches(*pattern, c.label), c.matches)
        << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelPatternMatch,
    testing::Values(
        // The window patterns the page permissions use.
        LabelCase{"auth-popup-*", "auth-popup-0", true},
        LabelCase{"auth-popup-*", "auth-popup-1234567", true},
        LabelCase{"auth-popup-*", "auth-popup-", true},  // a star matches an empty run
        LabelCase{"auth-popup-*", "auth-popup", false},
        LabelCase{"auth-popup-*", "Auth-popup-0", false},
        LabelCase{"auth-popup-*", "AUTH-POPUP-0", false},
        LabelCase{"auth-popup-*", "xauth-popup-0", false},  // whole label, not a substring
        LabelCase{"auth-popup-*", " auth-popup-0", false},
        LabelCase{"auth-popup-*", "auth-popup-0/x", true},  // "/" is an ordinary character
        LabelCase{"auth-popup-*", "main", false}, LabelCase{"main", "main", true},
        LabelCase{"main", "Main", false}, LabelCase{"main", "main2", false},
        LabelCase{"main", "amain", false}, LabelCase{"main", "main ", false},
        LabelCase{"main", "", false},
        // Wildcards in general.
        LabelCase{"*", "", true}, LabelCase{"*", ".hidden", true}, LabelCase{"**", "a/b", true},
        LabelCase{"", "", true}, LabelCase{"", "a", false}, LabelCase{"a?c", "abc", true},
        LabelCase{"a?c", "ac", false},
        LabelCase{"a?c",
                  "a\xC3\xA9"
                  "c",
                  true},  // "?" is one code point, not one byte
        LabelCase{"a*b*c", "aXbYc", true}, LabelCase{"a*b*c", "abc", true},
        LabelCase{"a*b*c", "acb", false}, LabelCase{"a*ab", "aaab", true},
        LabelCase{"*-*-*", "a-b", false}, LabelCase{"[a-c]x", "bx", true},
        LabelCase{"[a-c]x", "dx", false}, LabelCase{"[!a-c]x", "dx", true},
        LabelCase{"[!a-c]x", "ax", false}, LabelCase{"[]]", "]", true},
        LabelCase{"[a-]", "-", true}, LabelCase{"\\", "\\", true}));

TEST(LabelPattern, KeepsItsText) {
    auto pattern = platform::compile_label_pattern("auth-popup-*");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->text(), "auth-popup-*");
}

TEST(LabelPattern, RejectsMalformedPatterns) {
    for (const char* text : {"[abc", "main[", "[!", "[z-a]", "bad\xFF"}) {
        EXPECT_FALSE(platform::compile_label_pattern(text)) << text;
    }
}

TEST(LabelPattern, InvalidUtf8LabelNeverMatches) {
    auto pattern = platform::compile_label_pattern("*");
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(platform::matches(*pattern, "main\xFF"));
}

TEST(LabelPattern, LongLabelWithManyStarsStaysLinear) {
    auto pattern = platform::compile_label_pattern("*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(platform::matches(*pattern, std::string(20000, 'a')));
}

}  // namespace
