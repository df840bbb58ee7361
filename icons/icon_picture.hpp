#pragma once
// The icon picture (icons/icon.txt) as the build-time icon tools read it: palette lines
// "c=RRGGBBAA" give a character its colour, every other line that is neither empty nor a
// '#' comment is a row of pixels, top to bottom.

#include "platform/base/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace icons {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

platform::Result<Picture> read_picture(const std::string& path);

}  // namespace icons
