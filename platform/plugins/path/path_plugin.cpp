/*
 * Turns the page's path commands into results. The lexical helpers split a path into its non-empty
 * "/"-separated parts and rebuild it without touching the file system. handle() decodes each
 * command's arguments, calls the matching helper, and then resolves or rejects the call. Only
 * "resolve" reads the process's current folder. Only "resolve_directory" asks folders.hpp for a
 * base folder, which it then extends with a relative path through join_paths.
 */
#include "platform/plugins/path/path_plugin.hpp"

#include "platform/base/os_error.hpp"
#include "platform/plugins/common/args.hpp"
#include "platform/plugins/path/folders.hpp"

#include <unistd.h>

namespace platform::plugins {
namespace {

// Empty pieces between repeated, leading or trailing slashes are skipped, so "/a//b/" gives ["a",
// "b"] and "/" gives nothing; the views point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The last component and where it begins, after trailing "/" are ignored.
std::optional<std::pair<std::string_view, std::size_t>> last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // A lone "/" survives the trimming loop above and has no last component; neither has an empty
    // path.
    if (path.empty() || path == "/") return std::nullopt;
    const auto slash = path.find_last_of('/');
    // The returned offset is valid for the untrimmed path too, because trimming only removed its
    // tail: for "a/b/" it is 2.
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    return std::make_pair(path.substr(begin), begin);
}

Result<std::string> current_folder() {
    // A working folder longer than the buffer makes getcwd fail, and the call is then rejected
    // with the system's error text rather than given a truncated path.
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return fail(last_os_error_text());
    // getcwd writes a NUL-terminated string; cutting at the first NUL drops the unused rest of the
    // buffer.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace

std::string normalize_path(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> kept;
    for (auto part : components(path)) {
        if (part == ".") continue;
        // ".." removes the last kept part unless there is none or that part is itself a kept "..":
        // "a/../../b" gives "../b". In an absolute path a ".." at the root is dropped, so "/../x"
        // gives "/x".
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    if (absolute) out.push_back('/');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(kept[i]);
    }
    // Only a relative path can end up empty here, as "a/.." does; an absolute one always has at
    // least "/".
    if (out.empty()) out.push_back('.');
    return out;
}

std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        // An absolute part discards everything joined before it: {"/home", "a", "/etc", "b"} gives
        // "/etc/b". No parts, or only empty ones, give ".".
        if (part.front() == '/' || joined.empty()) {
            joined = part;
        } else {
            joined += "/" + part;
        }
    }
    return normalize_path(joined);
}

std::optional<std::string> path_basename(std::string_view path) {
    auto last = last_component(path);
    // The last component of "a/.." names no file of its own, so it is refused rather than returned
    // as "..".
    if (!last || last->first == "..") return std::nullopt;
    return std::string(last->first);
}

std::optional<std::string> path_dirname(std::string_view path) {
    auto last = last_component(path);
    if (!last) return std::nullopt;
    // The parent ends where the last component began, and its trailing slashes are trimmed except
    // for a lone root: "/a" gives "/", "a//b" gives "a", and "a" has no parent.
    std::string_view parent = path.substr(0, last->second);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::nullopt;
    return std::string(parent);
}

std::optional<std::string> path_extname(std::string_view path) {
    auto base = path_basename(path);
    if (!base) return std::nullopt;
    const auto dot = base->find_last_of('.');
    // A leading dot marks a hidden name, not an extension: ".bashrc" has none, "x.tar.gz" gives
    // "gz", and "file." gives an empty extension.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return base->substr(dot + 1);
}

PathPlugin::PathPlugin(std::string identifier) : identifier_(std::move(identifier)) {}

bool PathPlugin::handle(std::string_view command, PageCall& call) {
    const std::string& cmd = call.command;
    // Each rejection below uses the comma form to reject the call and still report it as handled;
    // only a command this plugin does not know returns false.
    auto text_arg = [&](std::string_view key) { return decode_text(call.args, cmd, key); };
    if (command == "basename" || command == "dirname" || command == "extname" ||
        command == "is_absolute" || command == "normalize") {
        auto path = text_arg("path");
        if (!path) return reject_text(call, path.error()), true;
        if (command == "is_absolute") {
            resolve(call, Json(path->starts_with('/')));
        } else if (command == "normalize") {
            resolve(call, Json(normalize_path(*path)));
        } else if (command == "basename") {
            auto ext = decode_optional_text(call.args, cmd, "ext");
            if (!ext) return reject_text(call, ext.error()), true;
            auto base = path_basename(*path);
            if (!base) return reject_text(call, "Couldn't get the basename"), true;
            // The suffix is cut only when the name is longer than it, so "a.txt" with ".txt" gives
            // "a", while a name that is exactly ".txt" is kept whole.
            if (*ext && !(*ext)->empty() && base->size() > (*ext)->size() &&
                base->ends_with(**ext)) {
                base->resize(base->size() - (*ext)->size());
            }
            resolve(call, Json(*base));
        } else if (command == "dirname") {
            auto parent = path_dirname(*path);
            if (!parent) return reject_text(call, "Couldn't get the parent directory"), true;
            resolve(call, Json(*parent));
        } else {
            auto ext = path_extname(*path);
            if (!ext) return reject_text(call, "Couldn't get the extension of the file"), true;
            resolve(call, Json(*ext));
        }
        return true;
    }
    if (command == "join" || command == "resolve") {
        auto parts = decode_text_list(call.args, cmd, "paths");
        if (!parts) return reject_text(call, parts.error()), true;
        if (command == "resolve") {
            auto cwd = current_folder();
            if (!cwd) return reject_text(call, cwd.error()), true;
            // The current folder goes first, so relative parts are taken from it, and any absolute
            // part starts over as join_paths does.
            parts->insert(parts->begin(), *cwd);
        }
        resolve(call, Json(join_paths(*parts)));
        return true;
    }
    if (command == "resolve_directory") {
        auto directory = text_arg("directory");
        if (!directory) return reject_text(call, directory.error()), true;
        auto below = decode_optional_text(call.args, cmd, "path");
        if (!below) return reject_text(call, below.error()), true;
        const auto folder = folder_by_name(*directory);
        if (!folder) {
            return reject_text(call, invalid_arg_text(cmd, "directory",
                                                      "unknown folder `" + *directory + "`")),
                   true;
        }
        auto base = folder_path(*folder, identifier_);
        if (!base) return reject_text(call, base.error()), true;
        if (*below && !(*below)->empty()) {
            // An absolute `path` is refused rather than joined, because join_paths would let it
            // replace the base folder.
            if ((*below)->starts_with('/')) {
                return reject_text(call, invalid_arg_text(cmd, "path", "expected a relative path")),
                       true;
            }
            resolve(call, Json(join_paths({*base, **below})));
        } else {
            resolve(call, Json(*base));
        }
        return true;
    }
    return false;
}

}  // namespace platform::plugins
