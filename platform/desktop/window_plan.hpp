#pragma once
// A window specification from a configured window entry.

#include "platform/app/desktop.hpp"
#include "platform/base/result.hpp"
#include "platform/config/agent_config.hpp"

namespace platform::desktop {

// Label, title, size, position, flags and the content address: an external address as it is,
// an in-app path resolved against the production content address, whose index ("index.html")
// is that address itself, query included.
Result<WindowSpec> window_spec_from_entry(const WindowEntry& entry, const AgentConfig& config);

}  // namespace platform::desktop
