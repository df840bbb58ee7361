#include "platform/base/fatal.hpp"
#include "platform/dialog/dialog.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/user_folders.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"

namespace agent {

std::optional<std::string> get_telemetry_dir() {
    const auto candidate = telemetry_dir_candidate();
    if (!candidate || !path_exists(*candidate)) return std::nullopt;
    return path_text(*candidate);
}

Result<std::optional<std::string>> pick_telemetry_dir(const platform::AppHandle& app) {
    const auto start = get_telemetry_dir();
    const auto dialogs =
        app.required_state<platform::DialogFacility>("DialogFacility", "pick_telemetry_dir");
    platform::DialogRequest request;
    request.kind = platform::PickKind::folder;
    request.title = "Select iRacing Telemetry Directory";
    request.starting_folder = start.value_or(".");
    const auto picked = dialogs->pick(request);
    if (!picked) return std::optional<std::string>();
    auto local = platform::picked_item_path(*picked);
    if (!local) return fail(std::move(local).error());
    return std::optional<std::string>(path_text(*local));
}

}  // namespace agent
