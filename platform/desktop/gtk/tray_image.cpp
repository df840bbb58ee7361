#include "platform/desktop/gtk/tray_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform::desktop::gtk {

void TrayImage::remove() const {
    if (!file.empty()) ::unlink(file.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
}

std::optional<TrayImage> write_tray_image(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < std::size_t{image.width} * image.height * 4) {
        return std::nullopt;
    }
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
    std::string folder = base + "/agent-tray-XXXXXX";
    if (!::mkdtemp(folder.data())) return std::nullopt;  // made with mode 0700
    TrayImage out{folder, folder + "/tray-icon.png"};
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
    const gboolean saved = gdk_pixbuf_save(pixbuf, out.file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        out.remove();
        return std::nullopt;
    }
    return out;
}

}  // namespace platform::desktop::gtk
