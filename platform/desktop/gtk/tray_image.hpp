#pragma once
// The tray icon's image as a file: the host reads it by name from the item's icon folder.

#include "platform/app/desktop.hpp"
#include "platform/base/private_folders.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::gtk {

struct TrayImage {
    std::string folder;  // a private folder of this process (private_folders.hpp)
    std::string file;    // <folder>/tray-icon.png
    // Removes the file and its folder, and the application's runtime folder once it is empty.
    void remove() const;
};

// Where tray images go: $XDG_RUNTIME_DIR/<identifier>/tray-* (the application's runtime
// folder, made 0700 where missing), or <temporary folder>/<identifier>-tray-* when there is no
// user_runtime_folder (XDG_RUNTIME_DIR unset, not absolute, or not the user's private folder).
FolderPlace tray_image_place(std::string_view identifier);
// That place and, beside a runtime folder, the temporary folder's, where a start without
// XDG_RUNTIME_DIR put them: the places a start clears of dead processes' images.
std::vector<FolderPlace> tray_image_places(std::string_view identifier);

// Writes the image once as a PNG into a new private folder of tray_image_place. None when the
// image is empty or cannot be written.
std::optional<TrayImage> write_tray_image(const RgbaImage& image, std::string_view identifier);

}  // namespace platform::desktop::gtk
