/*
 * Picks where tray icon images go, writes an RGBA image there as a PNG, and removes it again.
 * tray_image_place prefers an application folder inside the user's runtime folder and otherwise
 * uses the temporary folder with an identifier prefix. tray_image_places adds the temporary-folder
 * place beside a runtime one. write_tray_image checks the buffer, makes a fresh private folder,
 * saves through a pixbuf, and removes the folder when saving fails.
 */
#include "platform/desktop/gtk/tray_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

namespace platform::desktop::gtk {

FolderPlace tray_image_place(std::string_view identifier) {
    const std::string id(identifier);
    // The user's runtime folder is private already; the application's folder in it is made
    // where missing.
    if (const auto runtime = user_runtime_folder())
        return FolderPlace{*runtime + "/" + id, "tray-", true};
    return FolderPlace{temporary_folder(), id + "-tray-", false};
}

std::vector<FolderPlace> tray_image_places(std::string_view identifier) {
    std::vector<FolderPlace> places{tray_image_place(identifier)};
    if (places.front().own_parent) {
        places.push_back(FolderPlace{temporary_folder(), std::string(identifier) + "-tray-"});
    }
    return places;
}

void TrayImage::remove() const {
    if (!folder.empty()) remove_private_folder(folder);
}

std::optional<TrayImage> write_tray_image(const RgbaImage& image, std::string_view identifier) {
    // The buffer must hold width × height × 4 bytes: a 16×16 image needs at least 1024, so a
    // shorter buffer is refused before the pixbuf could read past its end.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < std::size_t{image.width} * image.height * 4) {
        return std::nullopt;
    }
    auto folder = make_private_folder(tray_image_place(identifier));
    if (!folder) return std::nullopt;
    TrayImage out{*folder, *folder + "/tray-icon.png"};
    // With no destroy function, the pixbuf borrows image.rgba rather than owning it, and it is
    // released before this returns.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    const gboolean saved = gdk_pixbuf_save(pixbuf, out.file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    // A failed save leaves no empty folder behind.
    if (!saved) {
        out.remove();
        return std::nullopt;
    }
    return out;
}

}  // namespace platform::desktop::gtk
