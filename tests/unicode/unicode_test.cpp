#include "platform/unicode/unicode.hpp"

#include <gtest/gtest.h>

using platform::unicode::to_lower;
using platform::unicode::trim_white_space;

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {" \t\n\v\f\r a b \r\n", "a b"},
        {"\xC2\x85x\xC2\xA0", "x"},                      // NEL, NO-BREAK SPACE
        {"\xE2\x80\xA8\xE3\x80\x80x\xE2\x80\x83", "x"},  // LS, IDEOGRAPHIC SPACE, EM SPACE
        {"\xEF\xBB\xBFx ", "\xEF\xBB\xBFx"},             // BOM is no white space
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // nor ZERO WIDTH SPACE
        {" \xFF ", "\xFF"},  // an invalid byte stops trimming
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    }
}

TEST(Unicode, FullDefaultLowerCaseMapping) {
    EXPECT_EQ(to_lower("[IRSD\xE2\x84\xAA]"), "[irsdk]");  // KELVIN SIGN
    EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");          // I WITH DOT: two code points
    EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
    EXPECT_EQ(to_lower("IrsdkLog=ON"), "irsdklog=on");
    EXPECT_EQ(to_lower(""), "");
}
