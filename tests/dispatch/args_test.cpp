// Decoding of the page's arguments by key, and the rejection texts the page receives.

#include "platform/ipc/page_call.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::PageArgs;

// Parses the text as the page would send it, under a placeholder command name. This helper expects
// the parse to succeed before it takes the value out, so cases that must fail call PageArgs::parse
// directly.
PageArgs parsed(const std::string& text) {
    auto args = PageArgs::parse(text, "test_command");
    EXPECT_TRUE(args.has_value()) << text;
    return std::move(args).value();
}

// Gives the error text, or "<no error>" when the result holds a value. A wrongly accepted case
// then shows up as a string mismatch in EXPECT_EQ instead of reading error() from a success.
template <class T>
std::string error_of(const platform::Result<T>& result) {
    return result ? std::string("<no error>") : result.error();
}

// Keys are matched exactly and only at the top level: "Path", a nested "path" and a top-level
// array all count as missing. Null is a type error here, unlike in decode_optional_text.
TEST(DecodeText, TakesOnlyAJsonString) {
    const auto ok =
        platform::decode_text(parsed(R"({"path":"/tmp/a b","other":1})"), "list_ibt_files", "path");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "/tmp/a b");

    // Every rejection starts with the key and the command, then gives the reason. The missing-key
    // reason names both again.
    const std::string prefix = "invalid args `path` for command `list_ibt_files`: ";
    struct Case {
        std::string args;
        std::string reason;
    };
    // Numbers are quoted in the reason as written, so -0 shows as `-0` and 1.5 as `1.5`. Their
    // kind (integer or floating point) is named before them.
    const std::vector<Case> cases = {
        {R"({})", "command list_ibt_files missing required key path"},
        {R"({"Path":"/tmp"})", "command list_ibt_files missing required key path"},
        {R"({"inner":{"path":"/tmp"}})", "command list_ibt_files missing required key path"},
        {R"(["/tmp"])", "command list_ibt_files missing required key path"},
        {R"({"path":null})", "invalid type: null, expected a string"},
        {R"({"path":5})", "invalid type: integer `5`, expected a string"},
        {R"({"path":-5})", "invalid type: integer `-5`, expected a string"},
        {R"({"path":1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"path":-0})", "invalid type: floating point `-0`, expected a string"},
        {R"({"path":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"path":["/tmp"]})", "invalid type: sequence, expected a string"},
        {R"({"path":{}})", "invalid type: map, expected a string"},
    };
    // The case's argument text is streamed on failure, so a mismatch names the input that caused
    // it.
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(platform::decode_text(parsed(c.args), "list_ibt_files", "path")),
                  prefix + c.reason)
            << c.args;
    }
}

// An absent key and an explicit null both give nullopt, while an empty string stays a present,
// empty value. A wrong type names "a string or null" as the expected form.
TEST(DecodeOptionalText, MissingOrNullIsNone) {
    struct Case {
        std::string args;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {R"({})", std::nullopt},
        {R"({"cookie":null})", std::nullopt},
        {R"({"cookie":""})", std::string()},
        {R"({"cookie":"sid=1; x=2"})", std::string("sid=1; x=2")},
    };
    for (const auto& c : cases) {
        const auto value =
            platform::decode_optional_text(parsed(c.args), "upload_ibt_file", "cookie");
        // ASSERT stops at the first case that fails to decode, printing its reason.
        ASSERT_TRUE(value) << c.args << ": " << value.error();
        EXPECT_EQ(*value, c.value) << c.args;
    }
    EXPECT_EQ(error_of(platform::decode_optional_text(parsed(R"({"cookie":42})"), "upload_ibt_file",
                                                      "cookie")),
              "invalid args `cookie` for command `upload_ibt_file`: invalid type: integer `42`, "
              "expected a string or null");
}

// The range runs from 0 to 18446744073709551615, which is UINT64_MAX. A key with the same name
// inside a nested object is ignored.
TEST(DecodeU64, TakesTheWholeRangeOfJsonIntegers) {
    struct Case {
        std::string args;
        std::uint64_t value;
    };
    // In the repeated-key case, 3e1 alone would be refused as floating point, but the later 7
    // replaces it and is accepted.
    const std::vector<Case> cases = {
        {R"({"maxAgeDays":0})", 0},
        {R"({"maxAgeDays":30,"path":"/x"})", 30},
        {R"({"maxAgeDays":18446744073709551615})", UINT64_MAX},
        // A repeated key: the last member counts, here and for the kept number text.
        {R"({"maxAgeDays":3e1,"maxAgeDays":7})", 7},
        {R"({"inner":{"maxAgeDays":1.5},"maxAgeDays":2})", 2},
    };
    for (const auto& c : cases) {
        const auto value =
            platform::decode_u64(parsed(c.args), "prune_old_telemetry", "maxAgeDays");
        ASSERT_TRUE(value) << c.args << ": " << value.error();
        EXPECT_EQ(*value, c.value) << c.args;
    }
    // Values handed over already parsed hold integers as signed or unsigned.
    EXPECT_EQ(*platform::decode_u64(PageArgs::from_json({{"maxAgeDays", std::int64_t{9}}}),
                                    "prune_old_telemetry", "maxAgeDays"),
              9u);
}

// Negative or too-large integers are an "invalid value", meaning the type is right and the range
// is wrong. Any fraction or exponent form, even 30.0 or 3e1, is an "invalid type".
// -9223372036854775809 lies below the signed 64-bit range yet is still reported as an integer.
// 18446744073709551616 is one past UINT64_MAX.
TEST(DecodeU64, RefusesEveryOtherForm) {
    const std::string prefix = "invalid args `maxAgeDays` for command `prune_old_telemetry`: ";
    struct Case {
        std::string args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({})", "command prune_old_telemetry missing required key maxAgeDays"},
        {R"({"max_age_days":30})", "command prune_old_telemetry missing required key maxAgeDays"},
        {R"({"maxagedays":30})", "command prune_old_telemetry missing required key maxAgeDays"},
        {R"({"maxAgeDays":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"maxAgeDays":-9223372036854775808})",
         "invalid value: integer `-9223372036854775808`, expected u64"},
        {R"({"maxAgeDays":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected u64"},
        {R"({"maxAgeDays":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64"},
        {R"({"maxAgeDays":30.0})", "invalid type: floating point `30.0`, expected u64"},
        {R"({"maxAgeDays":3e1})", "invalid type: floating point `3e1`, expected u64"},
        {R"({"maxAgeDays":3E+1})", "invalid type: floating point `3E+1`, expected u64"},
        {R"({"maxAgeDays":0.5})", "invalid type: floating point `0.5`, expected u64"},
        // The reader holds a negative zero as floating point, as it holds a fraction.
        {R"({"maxAgeDays":-0})", "invalid type: floating point `-0`, expected u64"},
        {R"({"maxAgeDays":5,"maxAgeDays":-0})", "invalid type: floating point `-0`, expected u64"},
        {R"({"maxAgeDays":"30"})", R"(invalid type: string "30", expected u64)"},
        {R"({"maxAgeDays":"a\"b"})", R"(invalid type: string "a\"b", expected u64)"},
        {R"({"maxAgeDays":null})", "invalid type: null, expected u64"},
        {R"({"maxAgeDays":true})", "invalid type: boolean `true`, expected u64"},
        {R"({"maxAgeDays":[30]})", "invalid type: sequence, expected u64"},
        {R"({"maxAgeDays":{"days":30}})", "invalid type: map, expected u64"},
    };
    // Each reason is compared whole, prefix included, against the text the page would receive.
    for (const auto& c : cases) {
        EXPECT_EQ(
            error_of(platform::decode_u64(parsed(c.args), "prune_old_telemetry", "maxAgeDays")),
            prefix + c.reason)
            << c.args;
    }
    // Without the page's text the reader's own value is named.
    EXPECT_EQ(error_of(platform::decode_u64(PageArgs::from_json({{"maxAgeDays", 30.0}}),
                                            "prune_old_telemetry", "maxAgeDays")),
              prefix + "invalid type: floating point `30.0`, expected u64");
}

// Each of the three decode functions refuses a bytes payload with one shared form. That form names
// the command and the key both in the prefix and in the reason.
TEST(Decode, BytesPayloadIsRefusedForEveryKind) {
    const auto bytes = PageArgs::from_bytes({0x7b, 0x7d});
    EXPECT_EQ(error_of(platform::decode_text(bytes, "upload_ibt_file", "path")),
              "invalid args `path` for command `upload_ibt_file`: command upload_ibt_file expected "
              "a value for key path but the IPC call used a bytes payload");
    EXPECT_EQ(error_of(platform::decode_optional_text(bytes, "upload_ibt_file", "cookie")),
              "invalid args `cookie` for command `upload_ibt_file`: command upload_ibt_file "
              "expected a value for key cookie but the IPC call used a bytes payload");
    EXPECT_EQ(error_of(platform::decode_u64(bytes, "prune_old_telemetry", "maxAgeDays")),
              "invalid args `maxAgeDays` for command `prune_old_telemetry`: command "
              "prune_old_telemetry expected a value for key maxAgeDays but the IPC call used a "
              "bytes payload");
}

// Parse failures are reported under the key `args`. Only the leading part of the reader's message
// is fixed by these cases.
TEST(PageArgsParse, TextThatIsNotJsonGetsTheInvalidArgsForm) {
    const std::string prefix = "invalid args `args` for command `list_ibt_files`: ";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{", "parse error at line 1, column 2: syntax error while parsing object key"},
        {"", "parse error at line 1, column 1: "},
        {"{\"path\":\"\xff\"}", "parse error at line 1, column 10: "},
        {"{\"a\":1,}", "parse error at line 1, column 8: "},
        // A number beyond the floating-point range is the reader's range error, not a syntax one.
        {R"({"maxAgeDays":1e400})", "number overflow parsing '1e400'"},
        {R"({"inner":[-1E999]})", "number overflow parsing '-1E999'"},
    };
    for (const auto& c : cases) {
        const auto args = PageArgs::parse(c.text, "list_ibt_files");
        ASSERT_FALSE(args) << c.text;
        // substr keeps the comparison to the expected leading part, so the rest of the reader's
        // message may vary without failing the case.
        EXPECT_EQ(args.error().substr(0, prefix.size() + c.message.size()), prefix + c.message)
            << args.error();
        // The reader's own exception name must not reach the page.
        EXPECT_EQ(args.error().find("json.exception"), std::string::npos) << args.error();
    }

    // The reader quotes the faulty token as far as it got; a long one is not sent back whole.
    const auto long_token =
        PageArgs::parse("{\"a\":\"" + std::string(100000, 'x') + "\x01\"}", "list_ibt_files");
    // The raw control character near the end of the 100000-character string makes the text
    // invalid. The error must stay below 400 characters, so the quoted token is cut short.
    ASSERT_FALSE(long_token);
    EXPECT_EQ(long_token.error().rfind(prefix, 0), 0u) << long_token.error();
    EXPECT_LT(long_token.error().size(), 400u);
}

// Whether a repeated key replaces the earlier member in its place, at every level and for the
// kept number texts.
TEST(PageArgsParse, ARepeatedKeyTakesTheLastValueInTheFirstPlace) {
    struct Case {
        std::string text;
        // Member "o" is compared through dump(), so member order and replaced values are both
        // checked.
        std::string value;  // member "o" as written back
    };
    // Builds "o" with k0 to k99 holding their index, then repeats k0, k99 and k50 with new values.
    // Numeric key order (k0, k1, k2…) differs from sorted text order (k1, k10, k11…), so the
    // expected result tells kept first positions apart from sorting.
    std::string many = "{\"o\":{";
    for (int i = 0; i < 100; ++i)
        many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += "\"k0\":\"first\",\"k99\":[99],\"k50\":{}}}";
    std::string many_value = "{\"k0\":\"first\"";
    for (int i = 1; i < 100; ++i) {
        // Only k50 and k99 get the replacing values. Every other key keeps its number, and k0 gets
        // "first" before the loop.
        const std::string v = i == 50 ? "{}" : i == 99 ? "[99]" : std::to_string(i);
        many_value += ",\"k" + std::to_string(i) + "\":" + v;
    }
    many_value += "}";
    // A repeated "o" replaces the whole earlier object rather than merging into it, so only "b"
    // remains.
    const std::vector<Case> cases = {
        {R"({"o":{"a":1,"b":2,"a":3}})", R"({"a":3,"b":2})"},
        {R"({"o":{"x":1,"y":0,"x":[2]}})", R"({"x":[2],"y":0})"},
        {R"({"o":{"a":{"b":1},"c":0,"a":2,"c":{"d":[1,{"e":1,"e":2}]}}})",
         R"({"a":2,"c":{"d":[1,{"e":2}]}})"},
        {R"({"o":{"a":1},"o":{"b":2}})", R"({"b":2})"},
        {R"({"o":[{"a":1,"a":null},{"a":1}]})", R"([{"a":null},{"a":1}])"},
        {many, many_value},
    };
    for (const auto& c : cases) {
        const auto args = parsed(c.text);
        // member() returns a null pointer when the key is absent.
        ASSERT_NE(args.member("o"), nullptr) << c.text;
        EXPECT_EQ(args.member("o")->dump(), c.value) << c.text;
    }

    const std::string prefix = "invalid args `maxAgeDays` for command `prune_old_telemetry`: ";
    // The later 3e1 replaces 7, and the refusal quotes its kept text `3e1` rather than a rendering
    // of the value 30.
    EXPECT_EQ(error_of(platform::decode_u64(parsed(R"({"maxAgeDays":7,"maxAgeDays":3e1})"),
                                            "prune_old_telemetry", "maxAgeDays")),
              prefix + "invalid type: floating point `3e1`, expected u64");
    // The member "x" between the two keys does not stop the later value from replacing 0.5.
    EXPECT_EQ(error_of(platform::decode_u64(
                  parsed(R"({"maxAgeDays":0.5,"x":1,"maxAgeDays":18446744073709551616})"),
                  "prune_old_telemetry", "maxAgeDays")),
              prefix + "invalid value: integer `18446744073709551616`, expected u64");
}

// A flat object of two million keys (24 MB): read in one pass, not by a search per key.
TEST(PageArgsParse, AFlatObjectOfMillionsOfKeysIsReadWhole) {
    // Two million numbered keys make a text of about 24 MB.
    constexpr int kKeys = 2000000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i)
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The repeated key7 at the end makes replacement work among millions of members, not only in
    // small objects.
    text += "\"key7\":\"again\",\"path\":\"/x\"}";
    const auto args = parsed(text);
    EXPECT_EQ(*platform::decode_text(args, "list_ibt_files", "path"), "/x");
    // "again" shows that the last key7 replaced the number 7 written early in the text.
    EXPECT_EQ(*args.member("key7"), "again");
    EXPECT_EQ(*args.member("key1999999"), 1999999);
}

// Texts sent to one command: each is accepted, or refused with `refusal`.
struct ParseCase {
    const char* what;
    std::string text;
    // When false, the whole error text must equal the refusal.
    bool accepted;
};

// Every text is parsed under the command "plugin:event|emit". Refused cases must match the refusal
// exactly, not by prefix.
void expect_parses(const std::vector<ParseCase>& cases, const std::string& refusal) {
    for (const auto& c : cases) {
        const auto args = PageArgs::parse(c.text, "plugin:event|emit");
        if (c.accepted) {
            // An accepted case that is refused prints its reason.
            EXPECT_TRUE(args) << c.what << ": " << args.error();
        } else {
            ASSERT_FALSE(args) << c.what;
            EXPECT_EQ(args.error(), refusal) << c.what;
        }
    }
}

// Each value counts: an empty array counts once, and an object item counts as two (the object and
// its null member). For example, the "members count" case has K/2 items of two values each, plus
// the object and the array, for K+2 values in all.
TEST(PageArgsParse, TheNumberOfValuesIsBounded) {
    const std::string too_many =
        "invalid args `args` for command `plugin:event|emit`: holds "
        "more than 4194304 values";
    // `n` values: the object, its member and n - 2 items of one array in it.
    const auto body = [](std::size_t n, const std::string& item) {
        std::string text = "{\"a\":[" + item;
        // Reserves the full size up front, since each later item adds a comma and the item. This
        // avoids regrowing a string several megabytes long.
        text.reserve(text.size() + (n - 2) * (item.size() + 1) + 2);
        // The loop starts at 3 because the first item is already written. For n = 5 it adds two
        // more, giving 3 items, which is n - 2.
        for (std::size_t i = 3; i < n; ++i) text.append(",").append(item);
        return text + "]}";
    };
    const std::vector<ParseCase> cases = {
        {"as many as allowed", body(platform::kMaxArgsValues, "0"), true},
        {"one more", body(platform::kMaxArgsValues + 1, "0"), false},
        {"empty arrays count", body(platform::kMaxArgsValues + 1, "[]"), false},
        {"members count", body(platform::kMaxArgsValues / 2 + 2, "{\"b\":null}"), false},
    };
    expect_parses(cases, too_many);
}

// `levels` arrays inside the top-level object, the innermost holding `inner`.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    // The top-level object adds one level, so `levels` arrays give a depth of levels + 1.
    return "{\"a\":" + std::string(levels, '[') + inner + std::string(levels, ']') + "}";
}

// A text 100000 levels deep is refused with the depth message before any reading. The depth scan
// skips brackets inside strings, including after an escaped quote.
TEST(PageArgsParse, NestingIsBoundedBeforeTheTextIsRead) {
    const std::string too_deep =
        "invalid args `args` for command `plugin:event|emit`: nested deeper than 128 levels";
    // Depth is the maximum, not the sum. Each side-by-side branch has 102 levels (outer array,
    // object, 100 arrays), which stays within the bound.
    const std::vector<ParseCase> cases = {
        {"as deep as allowed", nested(platform::kMaxArgsDepth - 1), true},
        {"one level deeper", nested(platform::kMaxArgsDepth), false},
        {"objects count as arrays do",
         std::string(platform::kMaxArgsDepth + 1, '{') +
             std::string(platform::kMaxArgsDepth + 1, '}'),
         false},
        {"a hundred thousand levels", nested(100000), false},
        {"side by side is not deeper", "[" + nested(100) + "," + nested(100) + "]", true},
        {"brackets in strings do not count", nested(10, "\"" + std::string(500, '[') + "\""), true},
        {"nor after an escaped quote", nested(10, "\"\\\"" + std::string(500, '{') + "\""), true},
    };
    // Every refused case here must give the same depth message.
    expect_parses(cases, too_deep);
}

}  // namespace
