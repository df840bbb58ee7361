#include "src/commands/iracing_config/iracing_config.hpp"

#include "platform/base/os_error.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/regular_file.hpp"
#include "src/commands/common/user_folders.hpp"
#include "src/commands/iracing_config/file_replace.hpp"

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
    auto file = open_regular_file(*path);
    if (!file) return fail(std::move(file).error());
    return read_irsdk_log(file->fd.get());
}

Result<void> enable_iracing_telemetry() {
    auto path = app_ini_path();
    if (!path) return fail(std::move(path).error());
    if (!path_exists(*path)) return fail("iRacing app.ini not found.");

    // The backup carries the file's bytes and permission bits. An earlier one is replaced,
    // and so is a link of that name: the copy never lands wherever a link points.
    const std::string backup = *path + ".bak";
    {
        auto original = read_whole_file(*path);
        if (!original) return fail("Failed to create backup: " + original.error());
        if (auto copied = replace_file(backup, original->bytes, original->mode, FinalLink::replace);
            !copied) {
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
