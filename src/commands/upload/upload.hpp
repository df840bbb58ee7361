#pragma once
// The telemetry upload's page commands.

#include "platform/app/app_handle.hpp"
#include "src/commands/common/command_outcome.hpp"

#include <optional>
#include <string>

namespace agent {

struct PickedIbtFile {
    std::string path;
    std::string name;
};

Result<void> upload_ibt_file(const platform::AppHandle& app, const std::string& path,
                             const std::string& endpoint, const std::optional<std::string>& cookie);
Json upload_progress_payload_to_json(const std::string& name, std::uint32_t progress);
Result<PickedIbtFile> pick_ibt_file(const platform::AppHandle& app);
Json picked_ibt_file_to_json(const PickedIbtFile& file);

}  // namespace agent
