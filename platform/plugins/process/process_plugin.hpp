#pragma once
// The page's "plugin:process|restart": starts the program anew and ends this process with
// exit code 0. Ending the process alone is not offered.

#include "platform/base/result.hpp"
#include "platform/plugin/plugin.hpp"

#include <functional>
#include <string>
#include <vector>

namespace platform::plugins {

// The program to start again: the path /proc/self/exe names, without the " (deleted)" the
// system adds once the file has been replaced (an update puts a new program at that path);
// /proc/self/exe itself when that path no longer holds a program.
std::string restart_program();

// This process's arguments, from /proc/self/cmdline.
Result<std::vector<std::string>> own_arguments();

// Starts restart_program() with this process's arguments and environment, flushes standard
// output and the log, and ends this process with exit code 0. Returns only when the new
// process could not be started, with the reason.
Result<void> restart_process();

class ProcessPlugin final : public Plugin {
  public:
    using Restart = std::function<Result<void>()>;
    explicit ProcessPlugin(Restart restart = restart_process);
    std::string_view name() const override { return "process"; }
    bool handle(std::string_view command, PageCall& call) override;

  private:
    Restart restart_;
};

}  // namespace platform::plugins
