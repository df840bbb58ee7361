#pragma once
// Reading an open file to its end, up to a limit.

#include "platform/base/result.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace platform {

// Reads the open file from where it stands to its end into a buffer of type B: std::string,
// std::vector<std::uint8_t>, or any type with data(), size() and a resize() that keeps the bytes
// before the new size. The first buffer is what is left of the file with one byte more, so that
// its end is seen without a regrowth; it grows should the file grow while it is read.
//
// Fails with the errno of a failed fstat or read, or with EFBIG when more than `limit` bytes are
// left: from the file's size before anything is read, or, for a file that grows (or tells no
// size), once one byte past the limit has come. SIZE_MAX sets no limit.
template <class B>
Result<B, int> read_to_end(int fd, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Unexpected<int>{errno};
    std::size_t left = 0;
    if (st.st_size > 0) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && at < st.st_size) left = static_cast<std::size_t>(st.st_size - at);
    }
    if (left > limit) return Unexpected<int>{EFBIG};
    constexpr std::size_t kMinGrowth = 64 * 1024;
    const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;  // the most ever held
    B out;
    out.resize(left == SIZE_MAX ? left : left + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used > limit) return Unexpected<int>{EFBIG};
            out.resize(std::min(most, used + std::max(used, kMinGrowth)));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Unexpected<int>{errno};
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return Unexpected<int>{EFBIG};
    out.resize(used);
    return out;
}

}  // namespace platform
