// Decoding pictures the page hands over into RGBA pixels.

#include "platform/desktop/gtk/desktop.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::desktop::gtk {

Result<RgbaImage> GtkDesktop::decode_image(const std::vector<std::uint8_t>& bytes) const {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                         gdk_pixbuf_loader_close(loader, &error);
    if (!written) {
        std::string text = error ? error->message : "the image cannot be decoded";
        if (error) g_error_free(error);
        if (!gdk_pixbuf_loader_close(loader, nullptr)) {
            // closed already or failed again; nothing more to report
        }
        g_object_unref(loader);
        return fail("the image cannot be decoded: " + text);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!decoded) {
        g_object_unref(loader);
        return fail("the image cannot be decoded");
    }
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(decoded)
                          ? GDK_PIXBUF(g_object_ref(decoded))
                          : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    g_object_unref(loader);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    RgbaImage out{{}, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    out.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int row = 0; row < height; ++row) {
        const guint8* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        out.rgba.insert(out.rgba.end(), line, line + static_cast<std::ptrdiff_t>(width) * 4);
    }
    g_object_unref(rgba);
    return out;
}

}  // namespace platform::desktop::gtk
