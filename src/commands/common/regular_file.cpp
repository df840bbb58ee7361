#include "src/commands/common/regular_file.hpp"

#include "platform/base/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace agent {

platform::Result<void> require_regular_file(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return {};
    return platform::fail(platform::os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
}

platform::Result<RegularFile> open_regular_file_at(int folder, const std::string& name, int flags,
                                                   mode_t create_mode) {
    RegularFile file;
    file.fd.reset(
        ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, create_mode));
    if (!file.fd.valid()) return platform::fail(platform::last_os_error_text());
    if (::fstat(file.fd.get(), &file.info) != 0) {
        return platform::fail(platform::last_os_error_text());
    }
    if (auto regular = require_regular_file(file.info); !regular) {
        return platform::fail(std::move(regular).error());
    }
    // Some file systems (network, FUSE) honour the flag on regular files too; reads and
    // writes are meant to wait.
    const int status = ::fcntl(file.fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return platform::fail(platform::last_os_error_text());
    }
    return file;
}

platform::Result<RegularFile> open_regular_file(const std::string& path) {
    return open_regular_file_at(AT_FDCWD, path, O_RDONLY);
}

}  // namespace agent
