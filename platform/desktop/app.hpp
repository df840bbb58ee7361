#pragma once
// The application builder and the running application of the desktop framework. Nothing here
// names the toolkit: the backend (platform/desktop/gtk) owns the main thread, its windows and
// web views, the tray and the page bridge's scheme handler.

#include "platform/app/app_handle.hpp"
#include "platform/base/result.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/config/app_context.hpp"
#include "platform/desktop/window_plan.hpp"
#include "platform/plugin/plugin.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform::desktop {

// Called on the main thread for every event of every window.
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
// Called once on the main thread when the event loop has started.
using SetupStep = std::function<Result<void>(const AppHandle&, const AgentContext&)>;

class App;

class Builder {
  public:
    Builder();

    // Plugins are set up in registration order when the application is built.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        state_->manage(std::move(value));
        return *this;
    }
    Builder& on_window_event(WindowEventHandler handler);
    Builder& setup(SetupStep step);
    // Serves every admitted call that is not a plugin command.
    Builder& invoke_handler(bridge::CommandHandler handler);

    const PluginRegistry& plugins() const noexcept { return *plugins_; }
    const std::shared_ptr<ManagedState>& state() const noexcept { return state_; }

    // Opens the display and sets up the framework's state and the plugins; on the main thread.
    Result<App> build(AgentContext context) &&;

  private:
    std::unique_ptr<PluginRegistry> plugins_;
    std::shared_ptr<ManagedState> state_;
    WindowEventHandler window_event_;
    SetupStep setup_;
    bridge::CommandHandler invoke_;
};

class App {
  public:
    struct Core;
    explicit App(std::shared_ptr<Core> core);
    const AppHandle& handle() const;
    // Runs the event loop on the calling (main) thread: the set-up step first, once the loop
    // has started ("Failed to setup app: " and its error, exit 101, when it fails). The
    // process ends from inside the loop, by AppHandle::exit or a fatal stop.
    [[noreturn]] void run();

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace platform::desktop
