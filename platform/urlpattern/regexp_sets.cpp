// ECMAScript's character sets for ICU: the word and white-space classes, the property escapes
// ECMAScript knows (by their exact names), and sets written out as code point ranges.

#include "platform/urlpattern/regexp_sets.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <string_view>

namespace platform::url_pattern_internal {

namespace {

// Whether `name` is exactly one of the names ICU has for the property's value.
bool is_exact_value_name(UProperty property, std::string_view name) {
    // ICU finds the value even under loose spelling, so the loop then compares the exact text
    // against each alias ICU actually holds.
    const int32_t value = u_getPropertyValueEnum(property, std::string(name).c_str());
    if (value == UCHAR_INVALID_CODE) return false;
    // A missing short name is skipped, and the first missing name from the long-name choice onward
    // ends the search, so the loop stops after the last alias.
    for (int choice = 0;; ++choice) {
        const char* alias =
            u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
        if (alias == nullptr) {
            if (choice >= U_LONG_PROPERTY_NAME) return false;
            continue;
        }
        if (name == alias) return true;
    }
}

// ECMAScript's binary properties (canonical names and aliases).
constexpr std::string_view kBinaryProperties[] = {"ASCII_Hex_Digit",
                                                  "AHex",
                                                  "Alphabetic",
                                                  "Alpha",
                                                  "Bidi_Control",
                                                  "Bidi_C",
                                                  "Bidi_Mirrored",
                                                  "Bidi_M",
                                                  "Case_Ignorable",
                                                  "CI",
                                                  "Cased",
                                                  "Changes_When_Casefolded",
                                                  "CWCF",
                                                  "Changes_When_Casemapped",
                                                  "CWCM",
                                                  "Changes_When_Lowercased",
                                                  "CWL",
                                                  "Changes_When_NFKC_Casefolded",
                                                  "CWKCF",
                                                  "Changes_When_Titlecased",
                                                  "CWT",
                                                  "Changes_When_Uppercased",
                                                  "CWU",
                                                  "Dash",
                                                  "Default_Ignorable_Code_Point",
                                                  "DI",
                                                  "Deprecated",
                                                  "Dep",
                                                  "Diacritic",
                                                  "Dia",
                                                  "Emoji",
                                                  "Emoji_Component",
                                                  "EComp",
                                                  "Emoji_Modifier",
                                                  "EMod",
                                                  "Emoji_Modifier_Base",
                                                  "EBase",
                                                  "Emoji_Presentation",
                                                  "EPres",
                                                  "Extended_Pictographic",
                                                  "ExtPict",
                                                  "Extender",
                                                  "Ext",
                                                  "Grapheme_Base",
                                                  "Gr_Base",
                                                  "Grapheme_Extend",
                                                  "Gr_Ext",
                                                  "Hex_Digit",
                                                  "Hex",
                                                  "IDS_Binary_Operator",
                                                  "IDSB",
                                                  "IDS_Trinary_Operator",
                                                  "IDST",
                                                  "ID_Continue",
                                                  "IDC",
                                                  "ID_Start",
                                                  "IDS",
                                                  "Ideographic",
                                                  "Ideo",
                                                  "Join_Control",
                                                  "Join_C",
                                                  "Logical_Order_Exception",
                                                  "LOE",
                                                  "Lowercase",
                                                  "Lower",
                                                  "Math",
                                                  "Noncharacter_Code_Point",
                                                  "NChar",
                                                  "Pattern_Syntax",
                                                  "Pat_Syn",
                                                  "Pattern_White_Space",
                                                  "Pat_WS",
                                                  "Quotation_Mark",
                                                  "QMark",
                                                  "Radical",
                                                  "Regional_Indicator",
                                                  "RI",
                                                  "Sentence_Terminal",
                                                  "STerm",
                                                  "Soft_Dotted",
                                                  "SD",
                                                  "Terminal_Punctuation",
                                                  "Term",
                                                  "Unified_Ideograph",
                                                  "UIdeo",
                                                  "Uppercase",
                                                  "Upper",
                                                  "Variation_Selector",
                                                  "VS",
                                                  "White_Space",
                                                  "space",
                                                  "XID_Continue",
                                                  "XIDC",
                                                  "XID_Start",
                                                  "XIDS"};

}  // namespace

// Only the ASCII letters, digits and underscore are added.
void add_word_characters(icu::UnicodeSet& set) {
    set.add('A', 'Z').add('a', 'z').add('0', '9').add('_');
}

void add_white_space(icu::UnicodeSet& set, UErrorCode& status) {
    // The explicitly listed white-space and line-terminator code points, including U+FEFF.
    set.add(0x09, 0x0D).add(0x20).add(0xA0).add(0x1680).add(0x2000, 0x200A);
    set.add(0x2028, 0x2029).add(0x202F).add(0x205F).add(0x3000).add(0xFEFF);
    // Adding ICU's space-separator category includes every Zs code point in ICU's data alongside
    // the listed ones; a failure to build the set is reported through status, which the caller
    // must check.
    icu::UnicodeSet zs(icu::UnicodeString(u"[:Zs:]"), status);
    set.addAll(zs);
}

void append_code_point(std::string& out, UChar32 c) {
    char buffer[16];
    // The code point is written in hex as "\x{...}", so 0x10FFFF gives "\x{10FFFF}"; at most
    // thirteen bytes including the terminator fit in the buffer.
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
    out += buffer;
}

void append_set(std::string& out, const icu::UnicodeSet& set) {
    // An empty set is written as the complement of every code point, a class that matches nothing.
    if (set.isEmpty()) {
        out += "[^\\x{0}-\\x{10FFFF}]";
        return;
    }
    out += '[';
    // A range is written as "start-end" and a single code point alone, so {a-c, x} gives
    // "[\x{61}-\x{63}\x{78}]".
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
        append_code_point(out, set.getRangeStart(i));
        if (set.getRangeEnd(i) != set.getRangeStart(i)) {
            out += '-';
            append_code_point(out, set.getRangeEnd(i));
        }
    }
    out += ']';
}

// Turns the body of a property escape into an ICU set pattern, or nullopt when the name is not
// accepted.
std::optional<std::string> property_set_pattern(const std::string& expression) {
    // In "key=value" form, only General_Category, Script and Script_Extensions are accepted, by
    // long or short name, and each is passed to ICU by its short key.
    const auto eq = expression.find('=');
    if (eq != std::string::npos) {
        const std::string key = expression.substr(0, eq);
        const std::string value = expression.substr(eq + 1);
        UProperty property;
        const char* icu_key;
        if (key == "General_Category" || key == "gc") {
            property = UCHAR_GENERAL_CATEGORY_MASK;
            icu_key = "gc";
        } else if (key == "Script" || key == "sc") {
            property = UCHAR_SCRIPT;
            icu_key = "sc";
        } else if (key == "Script_Extensions" || key == "scx") {
            property = UCHAR_SCRIPT_EXTENSIONS;
            icu_key = "scx";
        } else {
            return std::nullopt;
        }
        // Script_Extensions values are script names, so they are checked against the Script
        // property's names.
        if (!is_exact_value_name(property == UCHAR_SCRIPT_EXTENSIONS ? UCHAR_SCRIPT : property,
                                 value)) {
            return std::nullopt;
        }
        // For example "Script=Greek" gives "[\p{sc=Greek}]".
        return "[\\p{" + std::string(icu_key) + "=" + value + "}]";
    }
    // ASCII, Any and Assigned are written out directly; Assigned is everything outside the
    // unassigned category Cn.
    if (expression == "ASCII") return "[\\x{0}-\\x{7F}]";
    if (expression == "Any") return "[\\x{0}-\\x{10FFFF}]";
    if (expression == "Assigned") return "[\\P{gc=Cn}]";
    // A lone name is tried as a general category value first, so "Lu" gives "[\p{gc=Lu}]"; a lone
    // script name such as "Greek" matches neither this nor the binary list and gives nullopt.
    if (is_exact_value_name(UCHAR_GENERAL_CATEGORY_MASK, expression)) {
        return "[\\p{gc=" + expression + "}]";
    }
    // Binary property names must match the list exactly, with case, so "space" is accepted but
    // "Space" is not.
    for (std::string_view binary : kBinaryProperties) {
        if (expression == binary) return "[\\p{" + expression + "}]";
    }
    return std::nullopt;
}

}  // namespace platform::url_pattern_internal
