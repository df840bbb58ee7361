/*
 * Builds the plugins that start-up registers and the core facilities beside them. The fs scope is
 * made by resolving "$NAME" variables through scope_variable_folder, which lower-cases the name
 * and asks folders.hpp for that folder under the application identifier. build_startup_plugins
 * then hands that one shared scope to the fs plugin. Where no updater factory is given, a
 * placeholder plugin keeps the updater's slot.
 */
#include "platform/plugins/startup/startup.hpp"

#include "platform/plugins/dialog/dialog_plugin.hpp"
#include "platform/plugins/fs/fs_plugin.hpp"
#include "platform/plugins/log/log.hpp"
#include "platform/plugins/os/os_plugin.hpp"
#include "platform/plugins/path/folders.hpp"
#include "platform/plugins/path/path_plugin.hpp"
#include "platform/plugins/process/process_plugin.hpp"
#include "platform/plugins/resources/resources.hpp"
#include "platform/plugins/shell/shell_plugin.hpp"

namespace platform::plugins {
namespace {

// Holds the updater's place until its plugin is built.
class PendingUpdater final : public Plugin {
  public:
    std::string_view name() const override { return "updater"; }
    // Returning false leaves every "updater" command unclaimed by this plugin.
    bool handle(std::string_view, PageCall&) override { return false; }
};

}  // namespace

Result<std::string> scope_variable_folder(std::string_view name, const std::string& identifier) {
    std::string lower(name);
    // Only ASCII A-Z are lowered, so "LocalData" becomes "localdata" and every other byte passes
    // unchanged.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto folder = folder_by_name(lower);
    if (!folder) return fail("unknown folder variable");
    return folder_path(*folder, identifier);
}

Result<std::shared_ptr<const FsScope>> fs_scope_from_entries(const std::vector<Json>& allow,
                                                             const std::vector<Json>& deny,
                                                             const std::string& identifier) {
    // The lookup borrows identifier by reference and is used only inside the from_entries call
    // below.
    auto lookup = [&identifier](std::string_view name) {
        return scope_variable_folder(name, identifier);
    };
    auto scope = FsScope::from_entries(allow, deny, lookup);
    if (!scope) return fail(std::move(scope).error());
    // The scope is moved into shared, read-only storage, so every holder of the pointer sees one
    // instance.
    return std::shared_ptr<const FsScope>(std::make_shared<FsScope>(std::move(*scope)));
}

std::vector<std::unique_ptr<Plugin>> build_startup_plugins(
    const StartupPluginSettings& settings, std::shared_ptr<const FsScope> fs_scope) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<ShellPlugin>(settings.shell));
    plugins.push_back(std::make_unique<LogPlugin>(settings.identifier));
    plugins.push_back(std::make_unique<DialogPlugin>());
    plugins.push_back(std::make_unique<FsPlugin>(std::move(fs_scope)));
    plugins.push_back(std::make_unique<OsPlugin>());
    plugins.push_back(std::make_unique<ProcessPlugin>());
    // The factory is called here, once per build; an empty factory yields the placeholder instead.
    plugins.push_back(settings.updater ? settings.updater() : std::make_unique<PendingUpdater>());
    return plugins;
}

std::vector<std::unique_ptr<Plugin>> build_core_plugins(AppInfo app,
                                                        const std::string& identifier) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<AppPlugin>(std::move(app)));
    plugins.push_back(std::make_unique<PathPlugin>(identifier));
    plugins.push_back(std::make_unique<ResourcesPlugin>());
    return plugins;
}

}  // namespace platform::plugins
