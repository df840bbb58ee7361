// Decoding pictures the page hands over into RGBA pixels.

#include "platform/desktop/gtk/images.hpp"

#include "platform/desktop/gtk/desktop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace platform::desktop::gtk {

namespace {

// Called once the decoder knows the picture's size and before it takes memory for the pixels.
void refuse_if_too_large(GdkPixbufLoader* loader, int width, int height, gpointer too_large) {
    if (width <= 0 || height <= 0) return;  // the decoder itself refuses a picture of no pixels
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxImagePixels) {
        return;
    }
    *static_cast<bool*>(too_large) = true;
    // A size of 0 x 0 makes the decoder stop here, as a size query does.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

Result<RgbaImage> decode_picture(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool too_large = false;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(refuse_if_too_large), &too_large);
    GError* error = nullptr;
    // Handed over in pieces: nothing past the header goes to the decoder once the size is refused.
    constexpr std::size_t kPiece = 64 * 1024;
    bool written = true;
    for (std::size_t at = 0; written && !too_large && at < bytes.size(); at += kPiece) {
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at,
                                          std::min(kPiece, bytes.size() - at), &error);
    }
    if (written && !too_large) written = gdk_pixbuf_loader_close(loader, &error);
    if (too_large || !written) {
        std::string text = error ? error->message : "the image cannot be decoded";
        if (error) g_error_free(error);
        // Ends a loader left open; it reports nothing new.
        static_cast<void>(gdk_pixbuf_loader_close(loader, nullptr));
        g_object_unref(loader);
        if (too_large) return fail("the image is too large");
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

Result<RgbaImage> GtkDesktop::decode_image(const std::vector<std::uint8_t>& bytes) const {
    return decode_picture(bytes);
}

}  // namespace platform::desktop::gtk
