#pragma once
// The plugins the agent registers: the seven platform plugins in their start-up order (shell,
// log, dialog, fs, os, process, updater), then the core facilities.

#include "platform/base/result.hpp"
#include "platform/config/app_context.hpp"
#include "platform/plugin/plugin.hpp"
#include "platform/tasks/task_runtime.hpp"

#include <memory>
#include <vector>

namespace agent {

// Plugins whose commands touch the disk (fs) or start programs (shell) are served by tasks of
// `runtime`, so the main thread never waits on them. Fails when the fs scope cannot be read.
platform::Result<std::vector<std::unique_ptr<platform::Plugin>>> platform_plugins(
    const platform::AgentContext& context, platform::TaskRuntime& runtime);

// Serves every command of `inner` in a task of `runtime`; a command `inner` does not have is
// rejected there as not found.
std::unique_ptr<platform::Plugin> on_tasks(std::unique_ptr<platform::Plugin> inner,
                                           platform::TaskRuntime& runtime);

}  // namespace agent
