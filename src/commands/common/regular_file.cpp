#include "src/commands/common/regular_file.hpp"

#include "platform/base/file_links.hpp"
#include "platform/base/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace agent {
namespace {

// Takes the descriptor of a non-blocking open: fails unless it is a regular file (and, with
// `linked`, one without other hard links), then lets reads and writes wait.
platform::Result<RegularFile> take_regular_file(int opened, const std::string* linked) {
    RegularFile file;
    file.fd.reset(opened);
    if (!file.fd.valid()) return platform::fail(platform::last_os_error_text());
    if (::fstat(file.fd.get(), &file.info) != 0) {
        return platform::fail(platform::last_os_error_text());
    }
    if (auto regular = require_regular_file(file.info); !regular) {
        return platform::fail(std::move(regular).error());
    }
    if (linked != nullptr && platform::has_other_links(file.info)) return platform::fail(*linked);
    // Some file systems (network, FUSE) honour the flag on regular files too; reads and
    // writes are meant to wait.
    const int status = ::fcntl(file.fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return platform::fail(platform::last_os_error_text());
    }
    return file;
}

constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

platform::Result<void> require_regular_file(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return {};
    return platform::fail(platform::os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
}

platform::Result<RegularFile> open_regular_file_at(int folder, const std::string& name, int flags,
                                                   mode_t create_mode) {
    return take_regular_file(::openat(folder, name.c_str(), flags | kOpenFlags, create_mode),
                             nullptr);
}

platform::Result<RegularFile> open_regular_file(const std::string& path) {
    return open_regular_file_at(AT_FDCWD, path, O_RDONLY);
}

platform::Result<RegularFile> open_regular_file_without_links(const std::string& path,
                                                              const std::string& linked) {
    // O_NOFOLLOW fails a last symbolic link, a magic link of /proc included, with ELOOP: no
    // target is opened, so none behind a link is waited on or read.
    const int opened = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | kOpenFlags);
    if (opened < 0 && errno == ELOOP) return platform::fail(linked);
    return take_regular_file(opened, &linked);
}

}  // namespace agent
