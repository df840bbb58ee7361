#pragma once

#include <atomic>

namespace test_support {

// Adds one to a count when destroyed. Captured by a task or completion, it shows that what
// the callable owned was released, whether it ran, failed or was dropped.
struct ReleaseCounter {
    explicit ReleaseCounter(std::atomic<int>& c) : count(c) {}
    ReleaseCounter(const ReleaseCounter&) = delete;
    ReleaseCounter& operator=(const ReleaseCounter&) = delete;
    ~ReleaseCounter() { count += 1; }
    std::atomic<int>& count;
};

}  // namespace test_support
