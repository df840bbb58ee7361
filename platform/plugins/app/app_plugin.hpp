#pragma once
// The page's "plugin:app|<command>": the application's name, version, identifier, the
// platform's own version, how the application was packaged, and listener registration for
// application events.

#include "platform/plugin/plugin.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace platform::plugins {

// The version of this platform layer, which `toolkit_version` answers.
inline constexpr std::string_view kPlatformVersion = "0.1.0";

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::optional<std::string> bundle_type;  // "deb", "rpm", "appimage"; none when unpackaged
};

class AppPlugin final : public Plugin {
  public:
    explicit AppPlugin(AppInfo info);
    std::string_view name() const override { return "app"; }
    bool handle(std::string_view command, PageCall& call) override;

    // Whether the web view has a listener of the event with that handler id.
    bool has_listener(std::string_view webview, std::string_view event,
                      std::uint64_t handler) const;

  private:
    AppInfo info_;
    mutable std::mutex mutex_;
    std::set<std::tuple<std::string, std::string, std::uint64_t>, std::less<>> listeners_;
};

}  // namespace platform::plugins
