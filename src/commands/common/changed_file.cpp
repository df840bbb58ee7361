#include "src/commands/common/changed_file.hpp"

#include "src/commands/common/regular_file.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace agent::changed_file_detail {

bool same_file_state(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<std::pair<std::string, struct stat>> read_file_limited(const std::string& path,
                                                                     std::size_t max_size) {
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    if (static_cast<std::size_t>(file->info.st_size) > max_size) return std::nullopt;
    // Plain system calls: a stream and its locale cost more than the rest.
    std::string text;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return std::pair{std::move(text), file->info};
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > max_size - text.size()) return std::nullopt;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace agent::changed_file_detail
