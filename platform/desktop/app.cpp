/*
 * Assembles and runs the application. Builder gathers plugins, managed state, a window-event
 * handler, a set-up step and a command handler. build() moves them into one shared Core, points
 * the bridge routes at it, collects page scripts, starts the backend, then sets up each plugin.
 * App holds that Core, and run() hands the backend a first task for the set-up step. end_document
 * ties the event hub to the resource table when a web view commits a new document.
 */
#include "platform/desktop/app.hpp"

#include "platform/base/private_folders.hpp"
#include "platform/desktop/core.hpp"
#include "platform/desktop/gtk/backend.hpp"
#include "platform/plugins/resources/resources.hpp"

#include <cstdio>
#include <utility>

namespace platform::desktop {

Builder::Builder()
    : plugins_(std::make_unique<PluginRegistry>()), state_(std::make_shared<ManagedState>()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_->add(std::move(plugin));
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_event_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

Builder& Builder::invoke_handler(bridge::CommandHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

// Called on an rvalue because the builder's plugins, state and handlers move into the Core, which
// leaves the builder empty.
Result<App> Builder::build(AgentContext context) && {
    auto core = std::make_shared<App::Core>();
    core->context = std::move(context);
    core->plugins = std::move(plugins_);
    core->state = std::move(state_);
    core->window_event = std::move(window_event_);
    core->setup = std::move(setup_);
    // The routes keep raw pointers into the Core itself; they stay valid because the Core stays at
    // one address behind its shared_ptr.
    core->routes.permissions = &core->context.page_permissions;
    core->routes.plugins = core->plugins.get();
    core->routes.command_handler = std::move(invoke_);
    core->routes.documents = &core->events;
    // The bridge's script goes first; a plugin whose script is empty adds nothing.
    core->page_scripts.emplace_back(bridge::kPageScript);
    for (const auto& plugin : core->plugins->all()) {
        if (auto script = plugin->page_script(); !script.empty()) {
            core->page_scripts.push_back(std::move(script));
        }
    }

    // The backend starts before any plugin sets up, because start() fills core->app, the handle
    // each plugin receives. The first failing plugin ends the build with its name in the message,
    // and plugins set up before it are not undone.
    auto started = gtk::start(*core);
    if (!started) return fail(std::move(started).error());
    for (const auto& plugin : core->plugins->all()) {
        if (auto ready = plugin->setup(core->app); !ready) {
            return fail("plugin `" + std::string(plugin->name()) +
                        "` failed to set up: " + std::move(ready).error());
        }
    }
    return App(std::move(core));
}

void end_document(App::Core& core, std::string_view webview) {
    // The value replace_document returns for the ended document goes to the resource table with
    // the label, when such a table is managed.
    const std::uint64_t ended = core.events.replace_document(webview);
    if (auto table = core.app.try_state<plugins::ResourceTable>()) {
        table->end_document(webview, ended);
    }
}

App::App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

const AppHandle& App::handle() const { return core_->app; }

void App::run() {
    // The closure shares ownership of the Core, so the Core lives as long as the task. Without a
    // set-up step the task does nothing.
    gtk::run(*core_, [core = core_] {
        if (!core->setup) return;
        if (auto done = core->setup(core->app, core->context); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            end_process(101);
        }
    });
}

}  // namespace platform::desktop
