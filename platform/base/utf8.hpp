#pragma once

#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as UTF-8 text; every maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the code point's UTF-8 form; a surrogate or a value past U+10FFFF gives U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The code points of UTF-8 text; every maximal invalid sequence becomes U+FFFD.
std::u32string to_code_points(std::string_view utf8);

std::string to_utf8(std::u32string_view code_points);

}  // namespace platform
