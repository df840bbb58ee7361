#pragma once
// A value behind its own mutex. A fault that escapes while the lock is held breaks the lock:
// the process ends with a message instead of handing a half-changed value to later callers,
// and a broken lock found by a later caller is fatal as well.

#include "platform/base/fatal.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace agent {

template <class T>
class Locked {
  public:
    explicit Locked(std::string name) : name_(std::move(name)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs f(value) with the lock held.
    template <class F>
    decltype(auto) with(F&& f) {
        std::unique_lock lock(mutex_);
        if (broken_)
            platform::fatal("the lock of `" + name_ + "` was broken by an earlier failure");
        try {
            return std::forward<F>(f)(value_);
        } catch (...) {
            broken_ = true;
            platform::fatal("a failure while holding the lock of `" + name_ + "` broke it");
        }
    }

  private:
    std::string name_;
    std::mutex mutex_;
    bool broken_ = false;
    T value_{};
};

}  // namespace agent
