#pragma once
// Decoding pictures the page hands over into RGBA pixels.

#include "platform/app/desktop.hpp"
#include "platform/base/result.hpp"

#include <cstdint>
#include <vector>

namespace platform::desktop::gtk {

// PNG, JPEG, ICO and the other formats gdk-pixbuf reads. A picture of more than kMaxImagePixels
// is refused ("the image is too large") from the size its header gives, before a pixel is
// decoded or its memory is taken.
Result<RgbaImage> decode_picture(const std::vector<std::uint8_t>& bytes);

}  // namespace platform::desktop::gtk
