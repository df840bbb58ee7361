#pragma once
// The start-up plugins' settings and the app facility's facts, read from the application
// context.

#include "platform/config/app_context.hpp"
#include "platform/plugins/startup/startup.hpp"

namespace platform::plugins {

// The "shell" plugin setting, the "fs" global scope and the identifier; `updater` as given.
StartupPluginSettings startup_settings(const AgentContext& context, PluginFactory updater);

// Name and version from the product information, the identifier from the configuration. The
// agent is not packaged yet, so its bundle type is none.
AppInfo app_info(const AgentContext& context);

}  // namespace platform::plugins
