#pragma once
// The tray icon's image as a file: the host reads it by name from the item's icon folder.

#include "platform/app/desktop.hpp"

#include <optional>
#include <string>

namespace platform::desktop::gtk {

struct TrayImage {
    std::string folder;  // private (0700), made for this process
    std::string file;    // <folder>/tray-icon.png
    void remove() const;
};

// Writes the image once as a PNG into a new private folder under $XDG_RUNTIME_DIR, or under the
// temporary folder when that is unset. None when the image is empty or cannot be written.
std::optional<TrayImage> write_tray_image(const RgbaImage& image);

}  // namespace platform::desktop::gtk
