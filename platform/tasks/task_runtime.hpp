#pragma once
// The asynchronous task runtime: a fixed pool of worker threads that runs spawned tasks in the
// order they were spawned, and a thread of its own for each task that waits on the user. A task
// that ends abnormally (a fatal error inside it, or any escaped exception) ends alone; the pool,
// the process and the other tasks go on.

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// A unit of work that may own move-only values, such as a page call and its answer channel.
class Task {
  public:
    Task() = default;
    template <class F>
    requires std::invocable < std::decay_t<F>
    & > &&(!std::same_as<std::decay_t<F>, Task>)
            Task(F&& work)  // NOLINT: implicit, so spawn() takes a lambda directly
        : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(work))) {}

    void operator()() { impl_->run(); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F fn) : work(std::move(fn)) {}
        void run() override { work(); }
        F work;
    };
    std::unique_ptr<Base> impl_;
};

// Runs the task as the runtime runs its tasks: fatal() and escaped exceptions end only the task,
// and what it owned is released before this returns. For work that runs on a thread of its own
// but stands for a task, such as the completion of a network exchange.
void run_contained(Task& task) noexcept;

class TaskRuntime {
  public:
    // Tasks that wait (on the network or the user) hold no worker, so the pool only needs to
    // keep the machine's cores busy; a few even on small machines.
    static std::size_t default_worker_count();

    explicit TaskRuntime(std::size_t workers = default_worker_count());
    // Runs every task already spawned (and those they spawn, dedicated ones included), then
    // joins every thread.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Queues the task and returns at once; the caller keeps no handle to it.
    void spawn(Task task);
    // Runs the task on a new thread of its own and returns at once: for a task that blocks for
    // as long as the user likes (a dialog), which must not hold a worker meanwhile.
    void spawn_dedicated(Task task);

    std::size_t worker_count() const noexcept { return workers_.size(); }

  private:
    void work();
    void reap_finished();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    // Dedicated threads; a finished one leaves its id in finished_ for the next spawn to join.
    std::vector<std::thread> dedicated_;
    std::vector<std::thread::id> finished_;
    std::size_t dedicated_running_ = 0;
};

}  // namespace platform
