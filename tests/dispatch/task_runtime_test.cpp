// The worker pool and dedicated threads: tasks run off the caller's thread, a task that waits on a
// thread of its own holds no worker, and a fatal fault ends only its own task.

#include "platform/tasks/task_runtime.hpp"
#include "platform/base/fatal.hpp"
#include "tests/support/release_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using test_support::ReleaseCounter;

// Polls until done() holds or the (generous) deadline passes.
template <class Done>
void wait_until(Done done, std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(TaskRuntime, RunsEveryTaskOnAWorkerAndDrainsOnDestruction) {
    std::atomic<int> ran{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    {
        platform::TaskRuntime runtime(3);
        EXPECT_EQ(runtime.worker_count(), 3u);
        auto work = [&] {
            if (std::this_thread::get_id() == caller) on_caller = true;
            if (platform::running_task()) ran += 1;
        };
        for (int i = 0; i < 200; ++i) {
            // Move-only captures are the point: a task owns its call. Each task spawns a second
            // one, which still runs while the pool drains.
            runtime.spawn([&, work, owned = std::make_unique<int>(i)] {
                work();
                runtime.spawn(work);
            });
        }
    }
    EXPECT_EQ(ran.load(), 400);
    EXPECT_FALSE(on_caller.load());
    EXPECT_FALSE(platform::running_task());
}

TEST(TaskRuntime, AFatalFaultOrExceptionEndsOnlyItsTask) {
    std::atomic<int> finished{0};
    std::atomic<int> released{0};
    {
        platform::TaskRuntime runtime(2);
        for (int i = 0; i < 20; ++i) {
            runtime.spawn([&, guard = std::make_shared<ReleaseCounter>(released), i] {
                if (i % 5 == 0) platform::fatal("broken lock in test task");
                if (i % 5 == 1) throw std::runtime_error("escaped from test task");
                finished += 1;
            });
        }
    }
    EXPECT_EQ(finished.load(), 12);
    // What the aborted tasks owned is released too.
    EXPECT_EQ(released.load(), 20);
}

TEST(TaskRuntime, TasksRunSideBySide) {
    // Two tasks that each wait for the other finish only when they run at the same time.
    platform::TaskRuntime runtime(2);
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        runtime.spawn([&] {
            arrived += 1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            if (arrived.load() == 2) done += 1;
        });
    }
    wait_until([&] { return done.load() >= 2; }, std::chrono::seconds(10));
    EXPECT_EQ(done.load(), 2);
}

TEST(TaskRuntime, ADedicatedTaskHoldsNoWorker) {
    // The only worker waits for a dedicated task, which could never run on the pool.
    std::atomic<bool> released{false};
    std::atomic<bool> worker_done{false};
    platform::TaskRuntime runtime(1);
    runtime.spawn([&] {
        wait_until([&] { return released.load(); }, std::chrono::seconds(60));
        worker_done = released.load();
    });
    runtime.spawn_dedicated([&] {
        EXPECT_TRUE(platform::running_task());
        released = true;
    });
    wait_until([&] { return worker_done.load(); }, std::chrono::seconds(60));
    EXPECT_TRUE(worker_done.load());
}

TEST(TaskRuntime, DestructionRunsDedicatedTasksAndWhatTheySpawn) {
    std::atomic<int> ran{0};
    std::atomic<int> released{0};
    {
        platform::TaskRuntime runtime(2);
        // Many in turn: finished threads are joined along the way, not kept until the end.
        for (int i = 0; i < 300; ++i) {
            runtime.spawn_dedicated([&, i, guard = std::make_unique<ReleaseCounter>(released)] {
                if (i % 100 == 0) platform::fatal("broken dedicated task in test");
                if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // Spawned while the runtime may already be stopping: it still runs.
                runtime.spawn([&] { ran += 1; });
                runtime.spawn_dedicated([&] { ran += 1; });
            });
        }
    }
    EXPECT_EQ(ran.load(), 2 * 297);
    EXPECT_EQ(released.load(), 300);
}

}  // namespace
