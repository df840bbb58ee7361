/*
 * Copies the start-up plugins' settings and the app facility's facts out of the agent context,
 * keeping the defaults wherever the context has no entry.
 */
#include "platform/plugins/startup/agent_settings.hpp"

namespace platform::plugins {

StartupPluginSettings startup_settings(const AgentContext& context, PluginFactory updater) {
    StartupPluginSettings settings;
    settings.identifier = context.configuration.identifier;
    // Without a "shell" plugin entry the setting stays null; without an "fs" global scope both
    // lists stay empty.
    if (const auto shell = context.configuration.plugins.find("shell");
        shell != context.configuration.plugins.end()) {
        settings.shell = shell->second;
    }
    if (const auto fs = context.page_permissions.global_scopes.find("fs");
        fs != context.page_permissions.global_scopes.end()) {
        settings.fs_allow = fs->second.allow;
        settings.fs_deny = fs->second.deny;
    }
    settings.updater = std::move(updater);
    return settings;
}

AppInfo app_info(const AgentContext& context) {
    return AppInfo{context.product_info.product_name,
                   semver_text(context.product_info.product_version),
                   context.configuration.identifier, std::nullopt};
}

}  // namespace platform::plugins
