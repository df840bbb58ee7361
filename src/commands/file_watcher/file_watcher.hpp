#pragma once
// The telemetry folder watcher's page commands.

#include "platform/app/app_handle.hpp"
#include "src/commands/common/command_outcome.hpp"
#include "src/commands/file_watcher/watcher_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agent {

struct IbtFileEntry {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t modified_epoch = 0;
};

Result<void> start_watcher(const platform::AppHandle& app, WatcherState& state,
                           const std::string& path);
void stop_watcher(WatcherState& state);
Result<std::vector<IbtFileEntry>> list_ibt_files(const std::string& path);
// The listing written straight as the answer's JSON text: the array of the entries'
// ibt_file_entry_to_json forms, compact, byte for byte.
Result<std::string> list_ibt_files_json(const std::string& path);
Json ibt_file_entry_to_json(const IbtFileEntry& entry);
std::optional<std::string> get_telemetry_dir();
Result<std::optional<std::string>> pick_telemetry_dir(const platform::AppHandle& app);
Result<std::uint64_t> prune_old_telemetry(const std::string& path, std::uint64_t max_age_days);

}  // namespace agent
