#include "platform/plugins/startup/agent_settings.hpp"

namespace platform::plugins {
namespace {

std::string semver_text(const agent::SemVer& v) {
    std::string text =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre_release.empty()) text += "-" + v.pre_release;
    if (!v.build.empty()) text += "+" + v.build;
    return text;
}

}  // namespace

StartupPluginSettings startup_settings(const agent::AgentContext& context, PluginFactory updater) {
    StartupPluginSettings settings;
    settings.identifier = context.configuration.identifier;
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

AppInfo app_info(const agent::AgentContext& context) {
    return AppInfo{context.product_info.product_name,
                   semver_text(context.product_info.product_version),
                   context.configuration.identifier, std::nullopt};
}

}  // namespace platform::plugins
