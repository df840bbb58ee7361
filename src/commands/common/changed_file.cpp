#include "src/commands/common/changed_file.hpp"

#include "platform/base/read_to_end.hpp"
#include "src/commands/common/regular_file.hpp"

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
    auto text = platform::read_to_end<std::string>(file->fd.get(), max_size);
    if (!text) return std::nullopt;
    return std::pair{std::move(*text), file->info};
}

}  // namespace agent::changed_file_detail
