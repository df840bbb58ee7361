#include "platform/desktop/gtk/tray_image.hpp"

#include <errno.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::desktop::gtk {
namespace {

std::optional<std::string> make_private_folder(std::string_view identifier) {
    const std::string id(identifier);
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') {
        const char* tmp = g_getenv("TMPDIR");
        std::string folder =
            std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + id + "-tray-XXXXXX";
        if (!::mkdtemp(folder.data())) return std::nullopt;  // made with mode 0700
        return folder;
    }
    // The user's runtime folder is private already; the application's folder in it is made
    // where missing. Another agent that removes its image may take the empty folder away
    // between the two steps: then again.
    const std::string app = std::string(runtime) + "/" + id;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdir(app.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        std::string folder = app + "/tray-XXXXXX";
        if (::mkdtemp(folder.data())) return folder;
        if (errno != ENOENT) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void TrayImage::remove() const {
    if (!file.empty()) ::unlink(file.c_str());
    if (folder.empty()) return;
    ::rmdir(folder.c_str());
    // The application's runtime folder goes with its last entry; a fuller one stays.
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && folder.compare(slash + 1, 5, "tray-") == 0) {
        ::rmdir(folder.substr(0, slash).c_str());
    }
}

std::optional<TrayImage> write_tray_image(const RgbaImage& image, std::string_view identifier) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < std::size_t{image.width} * image.height * 4) {
        return std::nullopt;
    }
    auto folder = make_private_folder(identifier);
    if (!folder) return std::nullopt;
    TrayImage out{*folder, *folder + "/tray-icon.png"};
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
