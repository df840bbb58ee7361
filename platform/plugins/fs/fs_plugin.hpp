#pragma once
// The page's read-side file-system commands ("plugin:fs|<command>"), each confined to the
// scope of scope.hpp. Handles, line readers and watches are resources of the calling web view
// (resources.hpp). docs/plugins/fs.md describes every command.

#include "platform/plugin/plugin.hpp"
#include "platform/plugins/fs/scope.hpp"

#include <memory>

namespace platform::plugins {

// The event a watch emits to every window.
inline constexpr std::string_view kFsWatchEvent = "fs-watch";
// The most one answer holds: the bytes of a `read`, the whole file of `read_file` and
// `read_text_file` (a larger file is refused before it is read), and one line of a line reader.
inline constexpr std::uint64_t kMaxReadBytes = 64ull * 1024 * 1024;

class FsPlugin final : public Plugin {
  public:
    explicit FsPlugin(std::shared_ptr<const FsScope> scope);
    std::string_view name() const override { return "fs"; }
    Result<void> setup(const AppHandle& app) override;
    bool handle(std::string_view command, PageCall& call) override;

  private:
    std::shared_ptr<const FsScope> scope_;
};

}  // namespace platform::plugins
