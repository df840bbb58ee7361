#pragma once
// What the running application is made of; shared by the builder and the backend.

#include "platform/app/app_handle.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/bridge/events.hpp"
#include "platform/bridge/page_script.hpp"
#include "platform/config/app_context.hpp"
#include "platform/desktop/app.hpp"
#include "platform/plugin/plugin.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

struct App::Core {
    AgentContext context;
    std::unique_ptr<PluginRegistry> plugins;
    std::shared_ptr<ManagedState> state;
    WindowEventHandler window_event;
    SetupStep setup;
    bridge::Routes routes;
    bridge::EventHub events;
    std::unique_ptr<bridge::EventPlugin> event_plugin;
    // Run at document start in every frame of every agent web view: the bridge's, then the
    // plugins' in registration order.
    std::vector<std::string> page_scripts;
    std::shared_ptr<Desktop> desktop;
    AppHandle app{std::shared_ptr<EventEmitter>(), std::shared_ptr<ManagedState>()};
};

// A new top-level document committed in the web view: everything the old one made ends, its
// event listeners and its resources (files, watches, images, trays, menus). On the main thread.
void end_document(App::Core& core, std::string_view webview);

}  // namespace platform::desktop
