#pragma once
// The character sets of ECMAScript's expressions (\w, \s, property escapes) as ICU sets, and
// sets written out as ICU expression text. Private to platform/urlpattern.

#include <unicode/uniset.h>

#include <optional>
#include <string>

namespace platform::url_pattern_internal {

// [A-Za-z0-9_]
void add_word_characters(icu::UnicodeSet& set);
// ECMAScript's WhiteSpace and LineTerminator.
void add_white_space(icu::UnicodeSet& set, UErrorCode& status);
// "\x{H}"
void append_code_point(std::string& out, UChar32 c);
// The set as a bracketed list of escaped code point ranges (an empty set matches nothing).
void append_set(std::string& out, const icu::UnicodeSet& set);
// The ICU set pattern of an ECMAScript property expression ("L", "Script=Greek", "ASCII"), or
// nullopt when ECMAScript does not know the name exactly as written.
std::optional<std::string> property_set_pattern(const std::string& expression);

}  // namespace platform::url_pattern_internal
