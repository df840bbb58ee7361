#pragma once
// Opening files that must be regular files, without ever waiting on a FIFO or a device.

#include "platform/base/result.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

namespace agent {

// An open file descriptor, closed at scope end.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) noexcept;
    // Closes and reports the close's own failure, which may be a deferred write error.
    bool close() noexcept;

  private:
    int fd_ = -1;
};

struct RegularFile {
    UniqueFd fd;
    struct stat info {};
};

// Succeeds for a regular file. A folder fails with EISDIR, as reading it would; a FIFO,
// device or socket with EINVAL, the error the kernel itself gives when asked to read such a
// file whole. Errors are the system's texts.
platform::Result<void> require_regular_file(const struct stat& info);

// Opens path for reading, following links. The open never waits (a FIFO without a writer,
// a device) and anything but a regular file is refused before a byte is read, so a read
// always ends. Errors are the system's texts.
platform::Result<RegularFile> open_regular_file(const std::string& path);

// The same for a name in folder (AT_FDCWD: the current folder) with the given open flags,
// such as O_WRONLY | O_CREAT | O_NOFOLLOW; create_mode is the mode of a new file.
platform::Result<RegularFile> open_regular_file_at(int folder, const std::string& name, int flags,
                                                   mode_t create_mode = 0);

}  // namespace agent
