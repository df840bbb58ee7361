#pragma once
// The seven platform plugins in the order the agent registers them.

#include "platform/plugin/plugin.hpp"

#include <memory>
#include <vector>

namespace agent {

// shell, log, dialog, fs, os, process, updater; none is given an option.
std::vector<std::unique_ptr<platform::Plugin>> platform_plugins();

}  // namespace agent
