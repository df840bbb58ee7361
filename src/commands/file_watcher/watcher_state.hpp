#pragma once
// The managed state of the folder watch and its event handler.

#include "platform/app/app_handle.hpp"
#include "platform/base/json.hpp"
#include "platform/notify/notify.hpp"
#include "src/commands/file_watcher/known_files.hpp"
#include "src/commands/file_watcher/locked.hpp"

#include <memory>
#include <optional>
#include <string>

namespace agent {

// Lock order: `watcher` first, `known_files` second; the event handler takes only
// `known_files`.
struct WatcherState {
    // Where start_watcher makes its watchers.
    std::shared_ptr<platform::notify::Facility> facility = platform::notify::process_facility();
    // Only start_watcher and stop_watcher touch it; dropping the watcher ends its watch.
    std::shared_ptr<Locked<std::optional<platform::notify::Watcher>>> watcher =
        std::make_shared<Locked<std::optional<platform::notify::Watcher>>>("watcher");
    // Shared with the handler of every watcher; never replaced, only cleared.
    std::shared_ptr<Locked<KnownFiles>> known_files =
        std::make_shared<Locked<KnownFiles>>("known_files");
};

struct IbtCreatedPayload {
    std::string path;
    std::string name;
};

platform::Json ibt_created_payload_to_json(const IbtCreatedPayload& payload);

// What the facility's thread holds for one watch.
struct WatchEventHandler {
    platform::AppHandle app;
    std::shared_ptr<Locked<KnownFiles>> known_files;
};

// Emits "ibt-created" once for every new .ibt path of a creation or close-after-write event,
// except for a symbolic link or a file with other hard links, which is skipped and not
// remembered; an error becomes one "watcher error: " line on standard output.
void on_watch_event(const WatchEventHandler& handler, const platform::notify::Delivery& delivery);

}  // namespace agent
