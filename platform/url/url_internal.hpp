#pragma once
// Helpers shared by the URL parser's sections (host parsing, percent-encoding, the basic parser
// and serialization). Private to platform/url.

#include <string>

#include "platform/url/url.hpp"

namespace platform::url::internal {

inline constexpr char32_t kEof = 0xFFFFFFFF;

inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// Appends c, percent-encoded when it is in `set`.
void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set);

}  // namespace platform::url::internal
