#pragma once
// A platform plugin: the commands the page reaches as "plugin:<name>|<command>", a script the
// page bridge runs at document start in every frame of every agent web view, and a set-up step.
// The page bridge admits a call by the page permissions before it reaches a plugin.

#include "platform/base/result.hpp"
#include "platform/ipc/page_call.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Plugin {
  public:
    virtual ~Plugin() = default;

    // The <name> of "plugin:<name>|<command>".
    virtual std::string_view name() const = 0;

    // Runs once on the main thread after the application is built, before any page loads.
    virtual Result<void> setup(const AppHandle& app) {
        static_cast<void>(app);
        return {};
    }

    // Page-side script for every frame of every agent web view; empty for none.
    virtual std::string page_script() const { return {}; }

    // Takes the call for `command` (the part after "|"): answers it now, or moves it into work
    // that answers it later. Returns false, leaving the call untouched, for a command the plugin
    // does not have; the bridge then rejects it with command_not_found_text.
    virtual bool handle(std::string_view command, PageCall& call) = 0;
};

// The plugins in registration order; looked up by name.
class PluginRegistry {
  public:
    void add(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

    Plugin* find(std::string_view name) const {
        for (const auto& p : plugins_) {
            if (p->name() == name) return p.get();
        }
        return nullptr;
    }

    const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins_; }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Splits "plugin:<name>|<command>"; none for any other form.
struct PluginCommandName {
    std::string_view plugin;
    std::string_view command;
};
inline std::optional<PluginCommandName> split_plugin_command(std::string_view full) {
    constexpr std::string_view prefix = "plugin:";
    if (!full.starts_with(prefix)) return std::nullopt;
    full.remove_prefix(prefix.size());
    auto bar = full.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == full.size()) return std::nullopt;
    return PluginCommandName{full.substr(0, bar), full.substr(bar + 1)};
}

}  // namespace platform
