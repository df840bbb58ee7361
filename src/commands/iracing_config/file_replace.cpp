#include "src/commands/iracing_config/file_replace.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/read_to_end.hpp"
#include "src/commands/common/regular_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace agent {
namespace {

using platform::fail;
using platform::last_os_error_text;

std::string parent_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows links named by the last component until a non-link or a missing name.
platform::Result<std::string> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return fail(last_os_error_text());
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return fail(last_os_error_text());
        if (static_cast<size_t>(n) == target.size())
            return fail(platform::os_error_text(ENAMETOOLONG));
        target.resize(static_cast<size_t>(n));
        if (!target.starts_with('/')) target.insert(0, parent_folder(path) + "/");
        path = std::move(target);
    }
    return fail(platform::os_error_text(ELOOP));
}

platform::Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// A temporary file's name: "." name ".tmp-" and kTempRandom of kTempChars.
constexpr std::string_view kTempChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempRandom = 8;

std::string temporary_prefix(const std::string& name) { return "." + name + ".tmp-"; }

bool is_temporary_of(std::string_view entry, const std::string& name) {
    const std::string prefix = temporary_prefix(name);
    if (entry.size() != prefix.size() + kTempRandom || !entry.starts_with(prefix)) return false;
    entry.remove_prefix(prefix.size());
    return entry.find_first_not_of(kTempChars) == std::string_view::npos;
}

// Replacements in one folder take turns, in this process and any other, so a temporary file
// of the name found while holding the folder is one an interrupted replacement left. False
// where the file system locks no folder.
bool hold_folder(int folder) {
    while (::flock(folder, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Removes what interrupted replacements of name left in the held folder: regular files of
// this user named as their temporary files, nothing else. A folder that refuses keeps them.
void remove_stale_temporaries(int folder, const std::string& name) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, name)) continue;
        struct stat st {};
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const auto& temp : stale) ::unlinkat(folder, temp.c_str(), 0);
}

// A fresh file in the folder, named after the file it will replace, readable by its owner only
// until it gets its final bits. Fails with the errno.
platform::Result<std::string, int> create_temporary(int folder, const std::string& name,
                                                    UniqueFd& out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, kTempRandom> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return platform::Unexpected<int>{errno};
        }
        std::string temp = temporary_prefix(name);
        for (const unsigned char r : random) temp += kTempChars[r % kTempChars.size()];
        const int fd = ::openat(folder, temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            out.reset(fd);
            return temp;
        }
        if (errno != EEXIST) return platform::Unexpected<int>{errno};
    }
    return platform::Unexpected<int>{EEXIST};
}

// For a folder that takes no new file: the file itself gets the new content. A link is not
// followed; the name must be a regular file or missing.
platform::Result<void> rewrite_in_place(int folder, const std::string& name,
                                        std::string_view content, std::optional<mode_t> bits) {
    auto opened =
        open_regular_file_at(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW, bits.value_or(0666));
    if (!opened) return fail(std::move(opened).error());
    UniqueFd& file = opened->fd;
    // Bits before content, as for a new file. A file of another owner keeps its bits, so
    // it takes the content only where they already match.
    if (bits && (opened->info.st_mode & 07777) != *bits && ::fchmod(file.get(), *bits) != 0) {
        return fail(last_os_error_text());
    }
    if (::ftruncate(file.get(), 0) != 0) return fail(last_os_error_text());
    if (auto written = write_all(file.get(), content); !written) return written;
    if (::fsync(file.get()) != 0) return fail(last_os_error_text());
    if (!file.close()) return fail(last_os_error_text());
    return {};
}

}  // namespace

platform::Result<FileContent> read_whole_file(const std::string& path) {
    auto opened = open_regular_file(path);
    if (!opened) return fail(std::move(opened).error());
    auto bytes = platform::read_to_end<std::string>(opened->fd.get(), SIZE_MAX);
    if (!bytes) return fail(platform::os_error_text(bytes.error()));
    return FileContent{std::move(*bytes), opened->info.st_mode & 07777};
}

platform::Result<void> replace_file(const std::string& path, std::string_view content,
                                    std::optional<mode_t> mode, FinalLink link) {
    std::string target = path;
    if (link == FinalLink::follow) {
        auto resolved = resolve_links(path);
        if (!resolved) return fail(std::move(resolved).error());
        target = std::move(*resolved);
    }

    // Writability is settled before anything is written: a file the user may not write
    // stays as it is, even though the rename alone would replace it. A link still named
    // here is one to replace.
    std::optional<struct stat> existing;
    struct stat named {};
    if (::lstat(target.c_str(), &named) != 0) {
        if (errno != ENOENT) return fail(last_os_error_text());
    } else if (!S_ISLNK(named.st_mode)) {
        if (auto regular = require_regular_file(named); !regular) return regular;
        auto probe = open_regular_file_at(AT_FDCWD, target, O_WRONLY | O_NOFOLLOW);
        if (!probe) return fail(std::move(probe).error());
        existing = probe->info;
    }
    std::optional<mode_t> bits = mode;
    if (!bits && existing) bits = existing->st_mode & 07777;

    UniqueFd folder(::open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return fail(last_os_error_text());
    const std::string name = base_name(target);
    if (hold_folder(folder.get())) remove_stale_temporaries(folder.get(), name);
    UniqueFd file;
    auto temp = create_temporary(folder.get(), name, file);
    if (!temp) {
        const int error = temp.error();
        if (error == EACCES || error == EPERM) {
            return rewrite_in_place(folder.get(), name, content, bits);
        }
        return fail(platform::os_error_text(error));
    }

    const auto abandon = [&](std::string error) -> platform::Result<void> {
        file.reset();
        ::unlinkat(folder.get(), temp->c_str(), 0);
        return fail(std::move(error));
    };

    if (existing) {
        // Keeps the owner where the system allows it; a user can give no file away.
        struct stat own {};
        if (::fstat(file.get(), &own) == 0 &&
            (own.st_uid != existing->st_uid || own.st_gid != existing->st_gid)) {
            if (::fchown(file.get(), existing->st_uid, existing->st_gid) != 0) {
                // The new file stays the caller's own.
            }
        }
    }
    // Owner and bits are the final ones before any content is written, so no copy is ever
    // readable beyond what the file itself allows.
    if (bits && ::fchmod(file.get(), *bits) != 0) return abandon(last_os_error_text());
    if (auto written = write_all(file.get(), content); !written) return abandon(written.error());
    if (::fsync(file.get()) != 0) return abandon(last_os_error_text());
    if (!file.close()) return abandon(last_os_error_text());
    if (::renameat(folder.get(), temp->c_str(), folder.get(), name.c_str()) != 0) {
        return abandon(last_os_error_text());
    }
    // The new name is durable only once the folder is. A file system that cannot sync a
    // folder (EINVAL) has replaced the file all the same.
    if (::fsync(folder.get()) != 0 && errno != EINVAL) return fail(last_os_error_text());
    return {};
}

}  // namespace agent
