/*
 * Gives pages RGBA images as resources of their web view. new builds an image from raw pixels,
 * from_bytes and from_path decode encoded bytes through the desktop, and each is checked for size
 * and stored in the resource table, whose id is the answer. size and rgba look an existing image
 * up by that id in the caller's web view. from_path reads only through the fs scope, with a byte
 * limit.
 */
#include "platform/plugins/image/image_plugin.hpp"

#include "platform/base/read_to_end.hpp"
#include "platform/plugins/common/args.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::plugins {

namespace {

// A JSON array of byte values 0..255.
Result<std::vector<std::uint8_t>> decode_bytes(const PageArgs& args, std::string_view command,
                                               std::string_view key) {
    // Accepts either a JSON binary value, copied as it is, or an array of integers each within
    // 0..255.
    const Json* value = args.member(key);
    if (!value) return fail(invalid_arg_text(command, key, "missing"));
    if (value->is_binary()) return std::vector<std::uint8_t>(value->get_binary());
    if (!value->is_array())
        return fail(invalid_arg_text(command, key, "expected an array of bytes"));
    std::vector<std::uint8_t> out;
    out.reserve(value->size());
    for (const Json& b : *value) {
        // A huge unsigned value reads back negative and is refused too.
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
            return fail(invalid_arg_text(command, key, "expected an array of bytes"));
        }
        out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return out;
}

Result<RgbaImage> checked(RgbaImage image) {
    // Computed in 64 bits so that two 32-bit sizes cannot wrap; example: 2 by 3 needs 24 bytes.
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    if (image.width == 0 || image.height == 0) return fail("an image has at least one pixel");
    if (pixels > kMaxImagePixels) return fail("the image is too large");
    // The byte count must match exactly; a longer buffer is refused as well as a shorter one.
    if (image.rgba.size() != pixels * 4) {
        return fail("expected " + std::to_string(pixels * 4) + " RGBA bytes for " +
                    std::to_string(image.width) + "x" + std::to_string(image.height) + ", got " +
                    std::to_string(image.rgba.size()));
    }
    return image;
}

Result<std::vector<std::uint8_t>> read_scoped(const FsScope& scope, const std::string& path) {
    auto file = scope.open(path, OpenMode::read);
    if (!file) return fail(std::move(file).error().text);
    // read_to_end stops at kMaxImageFileBytes and reports EFBIG, which is turned into its own
    // message.
    auto bytes = read_to_end<std::vector<std::uint8_t>>(file->fd.get(), kMaxImageFileBytes);
    if (!bytes && bytes.error() == EFBIG)
        return fail(path + ": the file is too large for an image");
    if (!bytes) return fail(path + ": " + std::strerror(bytes.error()));
    return std::move(*bytes);
}

Result<Json> run(std::string_view command, PageCall& call, const FsScope* scope) {
    // Images are kept in the app's resource table, keyed by the calling web view.
    auto table = resource_table(call.app);
    auto add = [&](RgbaImage image) -> Result<Json> {
        auto ok = checked(std::move(image));
        if (!ok) return fail(std::move(ok).error());
        // The answer is the resource id given by the table, which later size and rgba calls pass
        // back as "rid".
        return Json(table->add(call, std::make_shared<ImageResource>(std::move(*ok))));
    };
    auto decode = [&](const std::vector<std::uint8_t>& bytes) -> Result<Json> {
        Desktop* desktop = call.app.desktop();
        if (!desktop) return fail("the application has no desktop");
        auto image = desktop->decode_image(bytes);
        if (!image) return fail(std::move(image).error());
        return add(std::move(*image));
    };
    if (command == "new") {
        auto rgba = decode_bytes(call.args, call.command, "rgba");
        if (!rgba) return fail(std::move(rgba).error());
        auto width = decode_u64(call.args, call.command, "width");
        if (!width) return fail(std::move(width).error());
        auto height = decode_u64(call.args, call.command, "height");
        if (!height) return fail(std::move(height).error());
        // Checked before narrowing, so a width of 2^32 is refused instead of becoming 0.
        if (*width > 0xffffffffu || *height > 0xffffffffu) return fail("the image is too large");
        return add(RgbaImage{std::move(*rgba), static_cast<std::uint32_t>(*width),
                             static_cast<std::uint32_t>(*height)});
    }
    if (command == "from_bytes") {
        auto bytes = decode_bytes(call.args, call.command, "bytes");
        if (!bytes) return fail(std::move(bytes).error());
        return decode(*bytes);
    }
    if (command == "from_path") {
        auto path = decode_text(call.args, call.command, "path");
        if (!path) return fail(std::move(path).error());
        // Without a scope no path is readable, and the refusal reads like a scope refusal.
        if (!scope) return fail(forbidden_path_text(*path));
        auto bytes = read_scoped(*scope, *path);
        if (!bytes) return fail(std::move(bytes).error());
        return decode(*bytes);
    }
    auto rid = decode_u64(call.args, call.command, "rid");
    if (!rid) return fail(std::move(rid).error());
    // The lookup uses the calling web view's label, so one view cannot reach another view's images
    // by id.
    auto image = table->get<ImageResource>(call.webview_label, *rid);
    if (!image) return fail(std::string(kResourceNotFound));
    if (command == "size") {
        return Json{{"width", image->image.width}, {"height", image->image.height}};
    }
    // Only rgba reaches here, since handle admits five commands and the others returned above; the
    // pixels are copied into the answer.
    return Json::binary(std::vector<std::uint8_t>(image->image.rgba));  // rgba
}

}  // namespace

bool ImagePlugin::handle(std::string_view command, PageCall& call) {
    // Other commands return false so the call is left for another handler.
    if (command != "new" && command != "from_bytes" && command != "from_path" &&
        command != "rgba" && command != "size") {
        return false;
    }
    settle(call, run(command, call, scope_.get()));
    return true;
}

}  // namespace platform::plugins
