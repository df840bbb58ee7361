#pragma once

#include <string>
#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as UTF-8 text; every maximal invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
