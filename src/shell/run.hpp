#pragma once
// The agent's entry and start-up sequence.

#include "platform/config/app_context.hpp"

#include <functional>

namespace agent {

// Calls run.
[[noreturn]] void program_entry();

// Builds and runs the application on the calling (main) thread; the process ends from inside
// the event loop ("Quit": 0) or by a fatal stop (101).
[[noreturn]] void run();

// Runs `build` on the start-up thread (8 MiB stack, named) and waits for it. A thread that
// cannot be started is a fatal stop; a build that stops abnormally makes this write one line
// and end the process with 101.
platform::AgentContext build_context_on_startup_thread(
    std::function<platform::AgentContext()> build);

}  // namespace agent
