#pragma once
// Opening files that must be regular files, without ever waiting on a FIFO or a device.

#include "platform/base/result.hpp"
#include "platform/base/unique_fd.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

namespace agent {

using platform::UniqueFd;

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

// The same, but only for a file that path alone names: a last component that is a symbolic
// link is not followed, and a regular file with other hard links (has_other_links) is
// refused. Both fail with `linked`, the caller's text, before a byte is read.
platform::Result<RegularFile> open_regular_file_without_links(const std::string& path,
                                                              const std::string& linked);

// The same for a name in folder (AT_FDCWD: the current folder) with the given open flags,
// such as O_WRONLY | O_CREAT | O_NOFOLLOW; create_mode is the mode of a new file.
platform::Result<RegularFile> open_regular_file_at(int folder, const std::string& name, int flags,
                                                   mode_t create_mode = 0);

}  // namespace agent
