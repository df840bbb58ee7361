#pragma once
// Where the simulator keeps its Documents folder when it runs under Steam's Proton: the
// Windows Documents folder of its prefix in one of the user's Steam libraries.

#include "src/commands/common/vdf.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace agent {

// The library folders that a steamapps/libraryfolders.vdf lists, in its order: the "path" of
// each numbered entry of "libraryfolders", or the entry itself in the older form where it is
// a path. Relative paths are skipped.
std::vector<std::string> listed_libraries(std::span<const VdfPair> file);

// <library>/steamapps/compatdata/266410/pfx/drive_c/users/steamuser/Documents of the first
// library that has that folder. Libraries: each Steam root under home (native, the
// ~/.steam/steam link, Flatpak) and then those its libraryfolders.vdf lists, each real
// folder once. A malformed or unreadable file lists none. None without any such folder.
std::optional<std::string> steam_documents_folder(const std::string& home);

}  // namespace agent
