#pragma once
// The tray icon's image as a file: the host reads it by name from the item's icon folder.

#include "platform/app/desktop.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop::gtk {

struct TrayImage {
    std::string folder;  // private (0700), made for this process
    std::string file;    // <folder>/tray-icon.png
    // Removes the file and its folder, and the application's runtime folder once it is empty.
    void remove() const;
};

// Writes the image once as a PNG into a new private folder: $XDG_RUNTIME_DIR/<identifier>/tray-*
// (the application's runtime folder, made 0700 where missing), or
// <temporary folder>/<identifier>-tray-* when XDG_RUNTIME_DIR is unset or not absolute. None when
// the image is empty or cannot be written.
std::optional<TrayImage> write_tray_image(const RgbaImage& image, std::string_view identifier);

}  // namespace platform::desktop::gtk
