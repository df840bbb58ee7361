#pragma once
// The user's and the application's folders on XDG conventions. Every lookup reads the
// environment when it is called; a variable that is unset, empty or not an absolute path counts
// as unset, as the base-directory convention says.

#include "platform/base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plugins {

// $HOME, else the home folder of the user's passwd entry.
Result<std::string> home_folder();
// $XDG_STATE_HOME, else ~/.local/state.
Result<std::string> state_home();

// The folders a page can name (path|resolve_directory) and the fs scope can name as
// "$<NAME in upper case>". The names follow the fs scope's directory stems.
enum class Folder {
    appcache,      // <cache>/<identifier>
    appconfig,     // <config>/<identifier>
    appdata,       // <data>/<identifier>
    applocaldata,  // <data>/<identifier>
    applog,        // <state>/<identifier>/logs
    audio,         // XDG_MUSIC_DIR
    cache,         // $XDG_CACHE_HOME, else ~/.cache
    config,        // $XDG_CONFIG_HOME, else ~/.config
    data,          // $XDG_DATA_HOME, else ~/.local/share
    desktop,       // XDG_DESKTOP_DIR
    document,      // XDG_DOCUMENTS_DIR
    download,      // XDG_DOWNLOAD_DIR
    exe,           // ~/.local/bin
    font,          // <data>/fonts
    home,          // home_folder()
    localdata,     // the same as data
    log,           // <state>
    picture,       // XDG_PICTURES_DIR
    public_share,  // XDG_PUBLICSHARE_DIR
    resource,      // the folder of the running program
    runtime,       // $XDG_RUNTIME_DIR when it is the user's private folder; no fallback
    temp,          // $TMPDIR, else /tmp
    template_dir,  // XDG_TEMPLATES_DIR
    video,         // XDG_VIDEOS_DIR
};

struct FolderName {
    Folder folder;
    std::string_view name;  // "appcache", ..., "public", "template", "video"
};
const std::vector<FolderName>& folder_names();
std::optional<Folder> folder_by_name(std::string_view name);

// The folder's path. The user folders (audio, desktop, ...) come from
// $XDG_CONFIG_HOME/user-dirs.dirs with "$HOME" expanded; a folder it does not name is unknown.
// Fails with "unknown path" when the folder cannot be found.
Result<std::string> folder_path(Folder folder, std::string_view identifier);

// The value a user-dirs.dirs text gives the key (such as "XDG_DOCUMENTS_DIR"), "$HOME/"
// expanded with `home`; none when it is not set or not a path.
std::optional<std::string> user_dirs_value(std::string_view file_text, std::string_view key,
                                           std::string_view home);

}  // namespace platform::plugins
