#pragma once

#include "platform/base/json.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/result.hpp"

#include <string>

namespace agent {

using platform::fail;
using platform::Json;
using platform::Result;

// Every page command answers with a JSON value or a plain error text.
using CommandOutcome = Result<Json>;

}  // namespace agent
