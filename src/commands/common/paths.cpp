#include "src/commands/common/paths.hpp"

#include "platform/base/utf8.hpp"

#include <sys/stat.h>

namespace agent {

bool path_exists(const std::string& path) noexcept {
    // The system would read only the bytes before a NUL, so such a path would name another file.
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string_view> file_name(std::string_view path) noexcept {
    // Walk back over trailing "/" and "." components.
    while (!path.empty()) {
        const auto slash = path.find_last_of('/');
        const std::string_view last =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last.empty() || (last == "." && slash != std::string_view::npos)) {
            path = path.substr(0, slash);
            continue;
        }
        if (last == "." || last == "..") return std::nullopt;
        return last;
    }
    return std::nullopt;
}

bool has_ibt_extension(std::string_view path) noexcept {
    const auto name = file_name(path);
    if (!name) return false;
    const auto dot = name->find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name->substr(dot + 1) == "ibt";
}

std::string file_name_or_fallback(std::string_view path) {
    const auto name = file_name(path);
    if (!name || !platform::is_valid_utf8(*name)) return "session.ibt";
    return std::string(*name);
}

std::string path_text(std::string_view path) { return platform::utf8_lossy(path); }

std::string join_path(std::string_view base, std::string_view component) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
    return out;
}

}  // namespace agent
