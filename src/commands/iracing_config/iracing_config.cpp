#include "src/commands/iracing_config/iracing_config.hpp"

#include "platform/base/os_error.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/user_folders.hpp"
#include "src/commands/iracing_config/file_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace agent {

Result<std::string> app_ini_path() {
    const auto folders = lookup_user_folders();
    if (!folders) return fail("Could not find user directories");
    if (!folders->documents) return fail("Could not find Documents folder");
    return join_path(join_path(*folders->documents, "iRacing"), "app.ini");
}

Result<bool> check_iracing_telemetry() {
    auto path = app_ini_path();
    if (!path) return fail(std::move(path).error());
    if (!path_exists(*path)) return fail("iRacing app.ini not found. Is iRacing installed?");
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(platform::last_os_error_text());
    auto answer = read_irsdk_log(fd);
    ::close(fd);
    return answer;
}

Result<void> enable_iracing_telemetry() {
    auto path = app_ini_path();
    if (!path) return fail(std::move(path).error());
    if (!path_exists(*path)) return fail("iRacing app.ini not found.");

    // The backup carries the file's bytes and permission bits; an earlier one is replaced.
    const std::string backup = *path + ".bak";
    {
        auto original = read_whole_file(*path);
        if (!original) return fail("Failed to create backup: " + original.error());
        if (auto copied = replace_file(backup, original->bytes, original->mode); !copied) {
            return fail("Failed to create backup: " + copied.error());
        }
    }

    auto current = read_whole_file(*path);
    if (!current) return fail(std::move(current).error());
    auto updated = switch_irsdk_log_on(current->bytes);
    if (!updated) return fail(std::move(updated).error());
    return replace_file(*path, *updated);
}

}  // namespace agent
