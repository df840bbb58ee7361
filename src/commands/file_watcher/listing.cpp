#include "platform/base/os_error.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace agent {

Result<std::vector<IbtFileEntry>> list_ibt_files(const std::string& path) {
    if (!path_exists(path)) return fail("Path does not exist");
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail(platform::last_os_error_text());
    const int dir_fd = ::dirfd(dir);
    std::vector<IbtFileEntry> entries;
    // A failed read ends the listing like its end does.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !has_ibt_extension(name)) continue;
        IbtFileEntry listed;
        const std::string full = join_path(path, name);
        listed.name = file_name_or_fallback(full);
        // A link is described as itself.
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            listed.size = static_cast<std::uint64_t>(st.st_size);
            listed.modified_epoch =
                st.st_mtim.tv_sec >= 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
        }
        listed.path = path_text(full);
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return entries;
}

Json ibt_file_entry_to_json(const IbtFileEntry& entry) {
    Json json = Json::object();
    json["path"] = entry.path;
    json["name"] = entry.name;
    json["size"] = entry.size;
    json["modified_epoch"] = entry.modified_epoch;
    return json;
}

}  // namespace agent
