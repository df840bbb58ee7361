#pragma once
// The plugins that start-up registers, in their order: shell, log, dialog, fs, os, process,
// updater; and the core facilities built beside them (app, path, resources).

#include "platform/base/json.hpp"
#include "platform/base/result.hpp"
#include "platform/plugin/plugin.hpp"
#include "platform/plugins/app/app_plugin.hpp"
#include "platform/plugins/fs/scope.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::plugins {

using PluginFactory = std::function<std::unique_ptr<Plugin>()>;

struct StartupPluginSettings {
    std::string identifier;      // names the log folder and the application's folders
    Json shell = nullptr;        // the "shell" entry of the plugin settings; null for none
    std::vector<Json> fs_allow;  // the "fs" global scope
    std::vector<Json> fs_deny;   //
    PluginFactory updater;       // none: a stand-in "updater" that has no command yet
};

// The folder a scope variable names: the folder of folders.hpp whose name is the variable with
// A-Z in lower case (HOME, DOCUMENT, LOCALDATA, ...).
Result<std::string> scope_variable_folder(std::string_view name, const std::string& identifier);

// The fs scope of the entries, with "$NAME" naming the folder scope_variable_folder gives.
Result<std::shared_ptr<const FsScope>> fs_scope_from_entries(const std::vector<Json>& allow,
                                                             const std::vector<Json>& deny,
                                                             const std::string& identifier);

// The seven plugins in registration order; the fs plugin confines its commands to fs_scope,
// which the caller builds once (fs_scope_from_entries) for every plugin that it confines.
std::vector<std::unique_ptr<Plugin>> build_startup_plugins(const StartupPluginSettings& settings,
                                                           std::shared_ptr<const FsScope> fs_scope);

// The core facilities the page reaches as "plugin:app|...", "plugin:path|..." and
// "plugin:resources|...".
std::vector<std::unique_ptr<Plugin>> build_core_plugins(AppInfo app, const std::string& identifier);

}  // namespace platform::plugins
