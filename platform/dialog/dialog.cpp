/*
 * Turns an item chosen in a file dialog into a local file system path. A plain path is returned as
 * it is. A URL must use the file scheme, case-insensitively, with an empty or localhost host; its
 * query and fragment are dropped and its percent escapes are decoded into raw bytes.
 */
#include "platform/dialog/dialog.hpp"

#include <string_view>

namespace platform {
namespace {

// Returns -1 for anything that is not a hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares ASCII letters without regard to case; any other byte must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

Result<std::string> picked_item_path(const PickedItem& item) {
    if (item.kind == PickedItem::Kind::path) return item.value;
    std::string_view url = item.value;
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size() || !iequals_ascii(url.substr(0, scheme.size()), scheme)) {
        return fail("URL is not a valid path");
    }
    url.remove_prefix(scheme.size());
    const auto slash = url.find('/');
    if (slash == std::string_view::npos) return fail("URL is not a valid path");
    const std::string_view host = url.substr(0, slash);
    if (!host.empty() && !iequals_ascii(host, "localhost")) return fail("URL is not a valid path");
    std::string_view encoded = url.substr(slash);
    // Nothing after a ? or # belongs to the path.
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < encoded.size(); ++i) {
        // A percent that is not followed by two hex digits is kept literally; for example
        // "/tmp/a%20b" decodes to "/tmp/a b", while "/tmp/a%zz" is kept as it is.
        if (encoded[i] == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 &&
            hex_value(encoded[i + 2]) >= 0) {
            const char byte =
                static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
            // An encoded NUL byte fails the whole URL.
            if (byte == '\0') return fail("URL is not a valid path");
            path += byte;
            i += 2;
        } else {
            path += encoded[i];
        }
    }
    return path;
}

}  // namespace platform
