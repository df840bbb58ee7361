#pragma once
// The single entry of the page's calls of the agent's own ten commands.

#include "platform/ipc/page_call.hpp"
#include "platform/tasks/task_runtime.hpp"

namespace agent {

// True when the name is one of the ten: the call has then been answered, or moved into a task
// of `tasks` that answers it. False for any other name, with the call left untouched for the
// framework, which rejects it with platform::command_not_found_text.
bool dispatch_command(platform::PageCall& call, platform::TaskRuntime& tasks);

}  // namespace agent
