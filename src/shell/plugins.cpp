#include "src/shell/plugins.hpp"

#include "config/build_settings.hpp"
#include "platform/plugins/image/image_plugin.hpp"
#include "platform/plugins/menu/menu_plugin.hpp"
#include "platform/plugins/startup/agent_settings.hpp"
#include "platform/plugins/startup/startup.hpp"
#include "platform/plugins/tray/tray_plugin.hpp"
#include "platform/plugins/updater/updater_plugin.hpp"
#include "platform/plugins/webview/webview_plugin.hpp"
#include "platform/plugins/window/window_plugin.hpp"

#include <string>
#include <utility>

namespace agent {

namespace {

class TaskPlugin final : public platform::Plugin {
  public:
    TaskPlugin(std::unique_ptr<platform::Plugin> inner, platform::TaskRuntime& runtime)
        : inner_(std::move(inner)), runtime_(runtime) {}

    std::string_view name() const override { return inner_->name(); }
    platform::Result<void> setup(const platform::AppHandle& app) override {
        return inner_->setup(app);
    }
    std::string page_script() const override { return inner_->page_script(); }

    bool handle(std::string_view command, platform::PageCall& call) override {
        runtime_.spawn([inner = inner_.get(), command = std::string(command),
                        call = std::move(call)]() mutable {
            if (!inner->handle(command, call)) {
                platform::reject(call,
                                 platform::Json(platform::command_not_found_text(call.command)));
            }
        });
        return true;
    }

  private:
    std::unique_ptr<platform::Plugin> inner_;
    platform::TaskRuntime& runtime_;
};

}  // namespace

std::unique_ptr<platform::Plugin> on_tasks(std::unique_ptr<platform::Plugin> inner,
                                           platform::TaskRuntime& runtime) {
    return std::make_unique<TaskPlugin>(std::move(inner), runtime);
}

platform::Result<std::vector<std::unique_ptr<platform::Plugin>>> platform_plugins(
    const platform::AgentContext& context, platform::TaskRuntime& runtime) {
    auto settings = platform::plugins::startup_settings(context, [&context, &runtime] {
        return platform::updater::make_updater_plugin(context, build_settings::kInstallHelper,
                                                      runtime);
    });
    // One scope confines both the fs commands and the image plugin's reads.
    auto scope = platform::plugins::fs_scope_from_entries(settings.fs_allow, settings.fs_deny,
                                                          settings.identifier);
    if (!scope) return platform::fail(std::move(scope).error());
    std::vector<std::unique_ptr<platform::Plugin>> plugins;
    for (auto& plugin : platform::plugins::build_startup_plugins(settings, *scope)) {
        const bool blocking = plugin->name() == "fs" || plugin->name() == "shell";
        plugins.push_back(blocking ? on_tasks(std::move(plugin), runtime) : std::move(plugin));
    }
    for (auto& plugin : platform::plugins::build_core_plugins(platform::plugins::app_info(context),
                                                              settings.identifier)) {
        plugins.push_back(std::move(plugin));
    }
    plugins.push_back(std::make_unique<platform::plugins::WindowPlugin>());
    plugins.push_back(std::make_unique<platform::plugins::WebviewPlugin>());
    plugins.push_back(on_tasks(std::make_unique<platform::plugins::ImagePlugin>(*scope), runtime));
    plugins.push_back(std::make_unique<platform::plugins::MenuPlugin>());
    plugins.push_back(std::make_unique<platform::plugins::TrayPlugin>());
    return plugins;
}

}  // namespace agent
