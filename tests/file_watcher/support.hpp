#pragma once
// Helpers of the watcher tests: file times, waiting for events, the current folder.

#include "platform/app/app_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace watcher_test {

inline void set_mtime(const std::string& path, std::int64_t seconds, long nanoseconds = 0,
                      bool of_link = false) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, of_link ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        throw std::runtime_error("utimensat failed for " + path);
    }
}

inline void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    ::close(fd);
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The "name" members of the recorded "ibt-created" events, in order.
inline std::vector<std::string> reported_names(const platform::RecordingEmitter& emitter) {
    std::vector<std::string> names;
    for (const auto& event : emitter.events()) {
        if (event.name == "ibt-created")
            names.push_back(event.payload.at("name").get<std::string>());
    }
    return names;
}

// Waits for the event of a sentinel file created last: the facility delivers in order, so
// every earlier change has been handled once it arrives.
inline bool settle(const platform::RecordingEmitter& emitter, const std::string& folder,
                   const std::string& sentinel = "zz-sentinel.ibt") {
    touch(folder + "/" + sentinel);
    return wait_until([&] {
        for (const auto& name : reported_names(emitter)) {
            if (name == sentinel) return true;
        }
        return false;
    });
}

class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& path) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd");
        old_ = buffer;
        if (::chdir(path.c_str()) != 0) throw std::runtime_error("chdir " + path);
    }
    ~ScopedCwd() { static_cast<void>(::chdir(old_.c_str())); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::string old_;
};

}  // namespace watcher_test
