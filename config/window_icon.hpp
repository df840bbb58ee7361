#pragma once
// The window icon's pixels, generated at build time from icons/icon.txt (the same picture
// as icons/icon.ico): RGBA, rows top to bottom.

#include <array>
#include <cstdint>

namespace agent {

inline constexpr std::uint32_t kWindowIconWidth = 32;
inline constexpr std::uint32_t kWindowIconHeight = 32;

extern const std::array<std::uint8_t, kWindowIconWidth * kWindowIconHeight * 4> kWindowIconRgba;

}  // namespace agent
