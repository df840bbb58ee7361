#pragma once
// JSON values keep their members in insertion order: the page sees objects in a fixed order.

#include <nlohmann/json.hpp>

namespace platform {
using Json = nlohmann::ordered_json;
}
