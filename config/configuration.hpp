#pragma once
// The agent's configuration: its product, its one window, its content addresses, its icon and
// the settings of the shell and updater plugins.

#include "platform/config/agent_config.hpp"

#include <string>

namespace agent {

inline constexpr char kProductName[] = "QVL Telemetry Agent";
inline constexpr char kProductVersion[] = "0.1.0";

// The production content address, e.g. "https://app.quarvel.example/?desktop=1".
std::string production_url_text();
// The update manifest's address on the release host.
std::string update_manifest_url_text();

// Builds the configuration fresh. A fixed address that does not parse is fatal.
platform::AgentConfig build_agent_config();

}  // namespace agent
