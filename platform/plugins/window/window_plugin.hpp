#pragma once
// The window facility, "plugin:window|<command>": the state and actions of the calling page's
// window, or of the window named by the optional argument `label`. See docs/plugins/window.md.

#include "platform/app/desktop.hpp"
#include "platform/base/json.hpp"
#include "platform/plugin/plugin.hpp"

namespace platform::plugins {

Json monitor_json(const MonitorInfo& monitor);

class WindowPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    bool handle(std::string_view command, PageCall& call) override;
};

}  // namespace platform::plugins
