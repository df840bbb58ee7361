#include "platform/base/os_error.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <limits>

namespace agent {

Result<std::uint64_t> prune_old_telemetry(const std::string& path, std::uint64_t max_age_days) {
    if (!path_exists(path)) return fail("Path does not exist");
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(platform::last_os_error_text());
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    if (wall.tv_sec < 0) {
        ::closedir(dir);
        return fail("second time provided was later than self");
    }
    const auto now = static_cast<std::uint64_t>(wall.tv_sec);
    constexpr std::uint64_t day = 86400;
    std::uint64_t deleted = 0;
    // A maximum age beyond the 64-bit range is never exceeded.
    if (max_age_days <= std::numeric_limits<std::uint64_t>::max() / day) {
        const std::uint64_t max_age = max_age_days * day;
        const int dir_fd = ::dirfd(dir);
        // A failed read ends the pass like its end does.
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || !has_ibt_extension(name)) continue;
            // The entry's own time (a link's, not its target's); none, or before 1970, is now.
            std::uint64_t modified = now;
            struct stat st {};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_mtim.tv_sec >= 0) {
                modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
            }
            const std::uint64_t age = modified < now ? now - modified : 0;
            if (age <= max_age) continue;
            // Removes a file or a link itself, never a folder; a failure is passed over.
            if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++deleted;
        }
    }
    ::closedir(dir);
    return deleted;
}

}  // namespace agent
