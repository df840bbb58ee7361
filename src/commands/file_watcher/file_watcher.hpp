#pragma once
// The telemetry folder watcher's page commands.

#include "platform/app/app_handle.hpp"
#include "src/commands/common/command_outcome.hpp"
#include "src/commands/file_watcher/watcher_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace agent {

Result<void> start_watcher(const platform::AppHandle& app, WatcherState& state,
                           const std::string& path);
void stop_watcher(WatcherState& state);
// The folder's .ibt entries, one level deep in the order the folder yields them, written
// straight as the answer's JSON text: a compact array of objects with the members "path",
// "name" ("session.ibt" for a name that is not valid UTF-8), "size" and "modified_epoch"
// (whole seconds since 1970, 0 before it), as the JSON library writes them.
Result<std::string> list_ibt_files_json(const std::string& path);
std::optional<std::string> get_telemetry_dir();
Result<std::optional<std::string>> pick_telemetry_dir(const platform::AppHandle& app);
Result<std::uint64_t> prune_old_telemetry(const std::string& path, std::uint64_t max_age_days);

}  // namespace agent
