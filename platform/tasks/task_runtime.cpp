#include "platform/tasks/task_runtime.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace platform {

// The thread is marked as a task thread, so that fatal() ends only this task.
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
    // The workers stay until no dedicated task runs either, so that whatever one of those
    // spawns still runs; by then every dedicated thread has ended and only needs joining.
    for (auto& worker : workers_) worker.join();
    for (auto& thread : dedicated_) thread.join();
}

void TaskRuntime::spawn(Task task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void TaskRuntime::spawn_dedicated(Task task) {
    if (!task) return;
    reap_finished();
    std::lock_guard lock(mutex_);
    ++dedicated_running_;
    dedicated_.emplace_back([this, task = std::move(task)]() mutable {
        run_contained(task);
        {
            std::lock_guard done(mutex_);
            finished_.push_back(std::this_thread::get_id());
            --dedicated_running_;
        }
        ready_.notify_all();
    });
}

void TaskRuntime::reap_finished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        for (const auto id : finished_) {
            const auto it = std::find_if(dedicated_.begin(), dedicated_.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
            if (it == dedicated_.end()) continue;
            ended.push_back(std::move(*it));
            dedicated_.erase(it);
        }
        finished_.clear();
    }
    // A finished thread has only its return left, so these joins are short.
    for (auto& thread : ended) thread.join();
}

void TaskRuntime::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(
                lock, [this] { return !queue_.empty() || (stopping_ && dedicated_running_ == 0); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        run_contained(task);
    }
}

}  // namespace platform
