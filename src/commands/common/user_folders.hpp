#pragma once
// The user's profile and Documents folders.

#include <optional>
#include <string>

namespace agent {

struct UserFolders {
    std::string profile;
    std::optional<std::string> documents;
};

// Profile: $HOME, else the passwd entry's home; neither fails the whole lookup.
// Documents: the simulator's Proton prefix Documents folder in a Steam library (see
// steam.hpp), else XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs), with $HOME expanded; none when neither gives one.
std::optional<UserFolders> lookup_user_folders();

// <Documents>/iRacing/telemetry, with "." for a missing Documents folder; none when the
// profile cannot be resolved. Its existence is not tested.
std::optional<std::string> telemetry_dir_candidate();

}  // namespace agent
