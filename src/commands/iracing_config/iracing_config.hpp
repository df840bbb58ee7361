#pragma once
// The simulator's telemetry setting in its app.ini.

#include "src/commands/common/command_outcome.hpp"

#include <string>

namespace agent {

Result<std::string> app_ini_path();
Result<bool> check_iracing_telemetry();
Result<void> enable_iracing_telemetry();

}  // namespace agent
