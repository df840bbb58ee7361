#pragma once
// The telemetry upload's page commands.

#include "platform/app/app_handle.hpp"
#include "platform/tasks/unique_function.hpp"
#include "src/commands/common/command_outcome.hpp"

#include <optional>
#include <string>

namespace agent {

struct PickedIbtFile {
    std::string path;
    std::string name;
};

// Receives the outcome of one upload, once.
using UploadDone = platform::UniqueFunction<void(Result<void>)>;

// Refuses a path whose file name is no telemetry file name (has_ibt_extension, the listing's
// rule), then reads the file on the calling thread. Only a regular file that the path alone
// names is read: a last component that is a symbolic link, and a file with other hard links,
// are refused with "Not a telemetry file: links are not uploaded". Then hands the exchange to
// the process's HTTP engine and returns: `done` runs on the engine's thread when the answer is
// in (at once, on the calling thread, when the upload fails before anything is sent).
// Released uncalled when the process exits first.
void upload_ibt_file(const platform::AppHandle& app, const std::string& path,
                     const std::string& endpoint, const std::optional<std::string>& cookie,
                     UploadDone done);
Json upload_progress_payload_to_json(const std::string& name, std::uint32_t progress);
Result<PickedIbtFile> pick_ibt_file(const platform::AppHandle& app);
Json picked_ibt_file_to_json(const PickedIbtFile& file);

}  // namespace agent
