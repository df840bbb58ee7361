#include "platform/base/file_links.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace agent {
namespace {

// One pass over the folder's names; no metadata. A folder that cannot be listed, or a read
// that fails, leaves what was entered so far.
void seed_known_files(const std::string& path, KnownFiles& known) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    // Seeds take the form the facility reports a relative folder's entries in, or a file
    // present at the start would count as new. When the current folder cannot be read the
    // watch fails as well.
    const std::string base = platform::notify::absolute_path(path).value_or(path);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        known.insert(join_path(base, name));
    }
    ::closedir(dir);
}

// A symbolic link, or a file with other hard links, is announced to no page: the upload that
// answers an announcement refuses it, and it may lead to any file (another user can plant one
// in a folder both write). An entry gone meanwhile is still announced, as an entry that
// cannot be examined.
bool is_link(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISLNK(info.st_mode) || platform::has_other_links(info);
}

}  // namespace

platform::Json ibt_created_payload_to_json(const IbtCreatedPayload& payload) {
    platform::Json json = platform::Json::object();
    json["path"] = payload.path;
    json["name"] = payload.name;
    return json;
}

void on_watch_event(const WatchEventHandler& handler, const platform::notify::Delivery& delivery) {
    using platform::notify::EventKind;
    if (const auto* error = std::get_if<platform::notify::Error>(&delivery)) {
        const std::string line = "watcher error: " + platform::notify::diagnostic(*error) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    const auto& event = std::get<platform::notify::Event>(delivery);
    if (event.kind != EventKind::create && event.kind != EventKind::access_close_write) return;
    for (const auto& path : event.paths) {
        if (!has_ibt_extension(path)) continue;
        // Left out of known_files, so that a regular file that takes the name later is
        // announced.
        if (is_link(path)) continue;
        const bool fresh =
            handler.known_files->with([&](KnownFiles& known) { return known.insert(path).second; });
        if (!fresh) continue;
        handler.app.emit("ibt-created", ibt_created_payload_to_json(
                                            {path_text(path), file_name_or_fallback(path)}));
    }
}

Result<void> start_watcher(const platform::AppHandle& app, WatcherState& state,
                           const std::string& path) {
    return state.watcher->with(
        [&](std::optional<platform::notify::Watcher>& watcher) -> Result<void> {
            // Dropped before the path is examined, so no outcome leaves an earlier watch running.
            watcher.reset();
            if (!path_exists(path)) return fail("Path does not exist");
            state.known_files->with([&](KnownFiles& known) {
                known.clear();
                seed_known_files(path, known);
            });
            WatchEventHandler handler{app, state.known_files};
            auto created = platform::notify::create_watcher(
                state.facility,
                [handler = std::move(handler)](platform::notify::Delivery delivery) {
                    on_watch_event(handler, delivery);
                });
            if (!created) return fail(std::move(created).error());
            if (auto watched = created->watch(path); !watched)
                return fail(std::move(watched).error());
            watcher.emplace(std::move(*created));
            return {};
        });
}

void stop_watcher(WatcherState& state) {
    state.watcher->with([&](std::optional<platform::notify::Watcher>& watcher) {
        watcher.reset();
        state.known_files->with([](KnownFiles& known) { known.clear(); });
    });
}

}  // namespace agent
