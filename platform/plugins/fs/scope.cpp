/*
 * Decides which page paths the fs commands may reach, and opens them so the walk cannot leave an
 * allowed folder. from_entries resolves each {"path": "$NAME..."} entry through the lookup, then
 * from_folders opens every allowed folder once with O_PATH and records its real path; deny entries
 * stay purely textual. admits judges text alone, deny entries first and then allow entries against
 * the configured or the real folder. open repeats that check, opens the rest of the path with
 * openat2 beneath the held folder descriptor, then rechecks the real path of what it got and
 * refuses files with other hard links.
 */
#include "platform/plugins/fs/scope.hpp"

#include "platform/base/file_links.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"
#include "platform/plugins/path/path_plugin.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

namespace platform::plugins {

// The path is passed through utf8_lossy, so a page path that is not valid UTF-8 still gives a
// printable refusal.
std::string forbidden_path_text(std::string_view path) {
    return "forbidden path: " + utf8_lossy(path);
}

// Shared and const once built, so copies of a scope share one open folder descriptor per allow
// entry for its whole life.
struct FsScope::Base {
    Entry entry;
    std::string real_folder;  // the folder's real path when the scope was made
    UniqueFd fd;              // O_PATH of the folder
};

namespace {

using Components = std::vector<std::string_view>;

// The components of a plain absolute path; none when it is not one. One trailing "/" is
// allowed ("/home/u/Documents/").
std::optional<Components> plain_components(std::string_view path) {
    // Example: "/home/u/Documents/" gives home, u, Documents; "/" gives no components; "/a//b",
    // "/a/./b" and "a/b" give none at all.
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    Components out;
    if (path == "/") return out;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        out.push_back(part);
        start = end + 1;
    }
    return out;
}

// The components of `path` below `folder`, or none when it is not the folder or below it.
std::optional<Components> below(const Components& path, const Components& folder) {
    // Example: path home,u,Documents,x below folder home,u,Documents gives the single component x;
    // the folder itself gives an empty list.
    if (path.size() < folder.size()) return std::nullopt;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (path[i] != folder[i]) return std::nullopt;
    }
    return Components(path.begin() + static_cast<std::ptrdiff_t>(folder.size()), path.end());
}

// Relies on plain_components having refused empty components, so front() always has a character to
// read.
bool depth_admits(FsScope::Depth depth, const Components& rest) {
    for (auto part : rest) {
        if (part.front() == '.') return false;
    }
    // By this code, self admits only the folder itself, children exactly one level below, and any
    // one or more levels below; neither children nor any admits the folder itself.
    switch (depth) {
        case FsScope::Depth::self:
            return rest.empty();
        case FsScope::Depth::children:
            return rest.size() == 1;
        case FsScope::Depth::any:
            return !rest.empty();
    }
    return false;
}

// A folder that is not a plain absolute path admits nothing rather than failing the whole check.
bool entry_admits(const FsScope::Entry& entry, std::string_view folder, const Components& path) {
    const auto folder_parts = plain_components(folder);
    if (!folder_parts) return false;
    const auto rest = below(path, *folder_parts);
    return rest && depth_admits(entry.depth, *rest);
}

// An empty remainder becomes ".", so openat2 opens the base folder itself.
std::string joined(const Components& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out.append(parts[i]);
    }
    return out.empty() ? std::string(".") : out;
}

Result<std::string> fd_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buffer(4096, '\0');
    // readlink does not say when it truncates, so a result that fills the buffer is treated as
    // possibly cut and read again with twice the room (4096, then 8192, and so on).
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return fail(last_os_error_text());
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// EAGAIN (a rename raced a ".." of a link's target during the lookup) is not retried: the
// open fails and says so.
int openat2_beneath(int dirfd, const std::string& rel, std::uint64_t flags) {
    // Zeroed first because the kernel refuses an open_how with unknown fields set.
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
        // On failure it returns -1 with errno left as the syscall set it, which open inspects
        // right after.
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

Result<FsScope::Entry> read_entry(const Json& entry, const FsScope::FolderLookup& lookup) {
    // Only an object with exactly one member, a string "path", is accepted; anything else becomes
    // an empty path and fails the length check below.
    const auto path = entry.is_object() && entry.size() == 1 && entry.contains("path") &&
                              entry["path"].is_string()
                          ? entry["path"].get<std::string>()
                          : std::string();
    if (path.size() < 2 || path.front() != '$') {
        return fail("fs scope entry not understood: " + entry.dump());
    }
    FsScope::Entry out;
    std::string name = path.substr(1);
    if (name.ends_with("/**")) {
        out.depth = FsScope::Depth::any;
        name.resize(name.size() - 3);
    } else if (name.ends_with("/*")) {
        out.depth = FsScope::Depth::children;
        name.resize(name.size() - 2);
    }
    // The name must be uppercase ASCII letters only, so a suffix such as "/x" or a lowercase name
    // is refused here.
    for (const char c : name) {
        if (c < 'A' || c > 'Z') return fail("fs scope entry not understood: " + entry.dump());
    }
    auto folder = lookup(name);
    if (!folder) return fail("fs scope folder $" + name + ": " + folder.error());
    out.folder = std::move(*folder);
    return out;
}

}  // namespace

// The first entry that cannot be read fails the whole scope; no partial scope is returned.
Result<FsScope> FsScope::from_entries(const std::vector<Json>& allow, const std::vector<Json>& deny,
                                      const FolderLookup& lookup) {
    std::vector<Entry> allowed;
    std::vector<Entry> denied;
    for (const auto& e : allow) {
        auto entry = read_entry(e, lookup);
        if (!entry) return fail(std::move(entry).error());
        allowed.push_back(std::move(*entry));
    }
    for (const auto& e : deny) {
        auto entry = read_entry(e, lookup);
        if (!entry) return fail(std::move(entry).error());
        denied.push_back(std::move(*entry));
    }
    return from_folders(std::move(allowed), std::move(denied));
}

FsScope FsScope::from_folders(std::vector<Entry> allow, std::vector<Entry> deny) {
    FsScope scope;
    for (auto& entry : allow) {
        // A folder that is not a plain absolute path, or cannot be opened now, admits nothing.
        if (entry.folder.empty() || entry.folder.front() != '/') continue;
        entry.folder = normalize_path(entry.folder);
        auto base = std::make_shared<Base>();
        // The descriptor is kept for the life of the scope, so later opens walk from this folder
        // even if its path is renamed or replaced.
        base->fd = UniqueFd(::open(entry.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!base->fd) continue;
        // The real path is taken now, so a configured path that leads through a link still matches
        // names found later by a listing or a watch.
        auto real = fd_path(base->fd.get());
        if (!real) continue;
        base->real_folder = std::move(*real);
        base->entry = std::move(entry);
        scope.allow_.push_back(std::move(base));
    }
    for (auto& entry : deny) {
        // Deny folders are never opened; they match by text only and still apply when the folder
        // does not exist.
        if (!entry.folder.empty() && entry.folder.front() == '/') {
            entry.folder = normalize_path(entry.folder);
            scope.deny_.push_back(std::move(entry));
        }
    }
    return scope;
}

bool FsScope::admits(std::string_view path) const {
    const auto parts = plain_components(path);
    if (!parts) return false;
    // A deny entry wins over every allow entry, whatever their order.
    for (const auto& entry : deny_) {
        if (entry_admits(entry, entry.folder, *parts)) return false;
    }
    for (const auto& base : allow_) {
        if (entry_admits(base->entry, base->entry.folder, *parts) ||
            entry_admits(base->entry, base->real_folder, *parts)) {
            return true;
        }
    }
    return false;
}

Result<ScopedFile, ScopeError> FsScope::open(std::string_view path, OpenMode mode) const {
    const auto forbidden = [&] {
        return Unexpected(ScopeError{true, 0, forbidden_path_text(path)});
    };
    const auto os_error = [&](int errnum) {
        return Unexpected(
            ScopeError{false, errnum, utf8_lossy(path) + ": " + os_error_text(errnum)});
    };
    const auto parts = plain_components(path);
    if (!parts) return forbidden();
    for (const auto& entry : deny_) {
        if (entry_admits(entry, entry.folder, *parts)) return forbidden();
    }
    // Only the first allow entry that admits the path is tried; an open failure there is returned
    // without trying later entries.
    for (const auto& base : allow_) {
        // The folder as configured, or its real path, which is the form found by a listing or
        // a watch when the configured path leads through a link.
        std::optional<Components> rest = below(*parts, *plain_components(base->entry.folder));
        if (!rest) rest = below(*parts, *plain_components(base->real_folder));
        if (!rest || !depth_admits(base->entry.depth, *rest)) continue;

        std::uint64_t flags = O_CLOEXEC;
        switch (mode) {
            case OpenMode::read:
            case OpenMode::metadata:
                flags |= O_PATH;
                break;
            case OpenMode::link:
                flags |= O_PATH | O_NOFOLLOW;
                break;
            case OpenMode::directory:
                flags |= O_RDONLY | O_DIRECTORY;
                break;
        }
        // Any error from openat2 is taken from errno right after this call, before anything else
        // can change it.
        UniqueFd fd(openat2_beneath(base->fd.get(), joined(*rest), flags));
        if (!fd) {
            // EXDEV: the walk would have left the folder; ELOOP also stands for a magic link.
            if (errno == EXDEV || errno == ELOOP) return forbidden();
            return os_error(errno);
        }
        auto real = fd_path(fd.get());
        // The real path is checked against deny entries too, so a link below an allowed folder
        // that leads into a denied one is refused.
        if (!real || !admits(*real)) return forbidden();
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return os_error(errno);
        if (has_other_links(st)) return forbidden();
        // Read opens with O_PATH first, so a FIFO is never opened for reading; only a regular file
        // reaches the reopen below.
        if (mode == OpenMode::read) {
            if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
            if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
            // Reopening our own descriptor reaches the same file, wherever its names are now.
            const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            UniqueFd readable(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
            if (!readable) return os_error(errno);
            fd = std::move(readable);
        }
        return ScopedFile{std::move(fd), std::move(*real)};
    }
    return forbidden();
}

}  // namespace platform::plugins
