#pragma once
// The page's path helpers ("plugin:path|<command>"): lexical operations on "/"-separated paths
// and the folder look-ups of folders.hpp. Paths are bytes; nothing is decoded.

#include "platform/base/result.hpp"
#include "platform/plugin/plugin.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plugins {

// Lexical forms; none touches the file system.
// Collapses repeated "/", drops "." and trailing "/", folds ".." into its parent (at the root it
// stays the root; at the start of a relative path it is kept). The empty path is ".".
std::string normalize_path(std::string_view path);
// Appends each part in turn; a part that is absolute starts over. Then normalizes.
std::string join_paths(const std::vector<std::string>& parts);
// The last component; none for "/", "" and paths ending in "..".
std::optional<std::string> path_basename(std::string_view path);
// Everything before the last component; none when there is no parent.
std::optional<std::string> path_dirname(std::string_view path);
// The text after the last dot of the last component (without the dot); none when the name has
// no dot or its only dot is its first character.
std::optional<std::string> path_extname(std::string_view path);

class PathPlugin final : public Plugin {
  public:
    // `identifier` names the application's own folders (appconfig, appdata, ...).
    explicit PathPlugin(std::string identifier);
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view command, PageCall& call) override;

  private:
    std::string identifier_;
};

}  // namespace platform::plugins
