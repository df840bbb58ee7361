#pragma once
// Unicode text rules on UTF-8 strings, from ICU's character data.

#include <string>
#include <string_view>

namespace platform::unicode {

// The text without the characters of the White_Space property at either end (tab, LF, VT,
// FF, CR, blank, U+0085, U+00A0, U+2028, ...). U+FEFF is no white space. Trimming stops at
// an invalid UTF-8 sequence, which is never white space.
std::string_view trim_white_space(std::string_view text) noexcept;

// The full default lower-case mapping (root locale): U+212A KELVIN SIGN becomes "k" and
// U+0130 becomes "i" followed by U+0307. Invalid sequences become U+FFFD. Text below 2 GiB.
std::string to_lower(std::string_view text);

}  // namespace platform::unicode
