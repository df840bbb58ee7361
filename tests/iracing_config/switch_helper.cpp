// Runs the telemetry switch once and prints "null" or its failure text.
#include "src/commands/iracing_config/iracing_config.hpp"

#include <cstdio>

int main() {
    const auto result = agent::enable_iracing_telemetry();
    (void)std::fputs(result ? "null" : result.error().c_str(), stdout);
    return 0;
}
