#include "platform/tasks/task_runtime.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace platform {

namespace {

// Runs one task with the thread marked as a task thread, so that fatal() ends only this task.
void run_contained(Task& task) noexcept {
    set_running_task(true);
    try {
        task();
    } catch (const TaskAborted&) {
        // fatal() has written its message already.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "task ended by an unknown exception\n");
    }
    // What the task owned (a page call's answer channel among it) is released here, unanswered
    // when the task ended early.
    task = Task{};
    set_running_task(false);
}

}  // namespace

std::size_t TaskRuntime::default_worker_count() {
    return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

TaskRuntime::TaskRuntime(std::size_t workers) {
    workers = std::max<std::size_t>(1, workers);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void TaskRuntime::spawn(Task task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void TaskRuntime::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        run_contained(task);
    }
}

}  // namespace platform
