#pragma once
// Faults that mean the program itself is broken. They are never command failures.

#include <exception>
#include <string_view>

namespace platform {

// Thrown by fatal() on a thread that runs a task of the task runtime, which ends only that task.
struct TaskAborted final : std::exception {
    const char* what() const noexcept override { return "task aborted by a fatal error"; }
};

// Marks the calling thread as running a task (set by the task runtime around each task).
void set_running_task(bool running) noexcept;
bool running_task() noexcept;

// Writes the message to standard error. Inside a task it ends that task (TaskAborted);
// elsewhere it ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace platform
