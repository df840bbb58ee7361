#pragma once
// Helpers of the watcher tests: file times, waiting for events, the current folder, inotify
// instances.

#include "platform/app/app_handle.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/support/recording_app.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// One entry of a list_ibt_files answer.
struct ListedEntry {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t modified_epoch = 0;
};

// The answer of list_ibt_files, decoded as the page would; its error text on failure.
inline platform::Result<std::vector<ListedEntry>> list_entries(const std::string& folder) {
    auto text = agent::list_ibt_files_json(folder);
    if (!text) return platform::fail(std::move(text).error());
    std::vector<ListedEntry> entries;
    for (const auto& entry : platform::Json::parse(*text)) {
        entries.push_back(
            {entry.at("path"), entry.at("name"), entry.at("size"), entry.at("modified_epoch")});
    }
    return entries;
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
inline std::vector<std::string> reported_names(const test_support::RecordingEmitter& emitter) {
    std::vector<std::string> names;
    for (const auto& event : emitter.events()) {
        if (event.name == "ibt-created")
            names.push_back(event.payload.at("name").get<std::string>());
    }
    return names;
}

// Waits for the event of a sentinel file created last: the facility delivers in order, so
// every earlier change has been handled once it arrives.
inline bool settle(const test_support::RecordingEmitter& emitter, const std::string& folder,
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

// The inotify instances that this process holds open.
inline int inotify_instances_of_this_process() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == "anon_inode:inotify") ++count;
    }
    return count;
}

// Another process of this user that holds all but `spare` of the user's inotify instances
// while this object lives: it opens instances until the system refuses one, then closes
// `spare` of them.
class InstanceHog {
  public:
    explicit InstanceHog(int spare) {
        std::ifstream in("/proc/sys/fs/inotify/max_user_instances");
        in >> limit_;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<int> kept(static_cast<std::size_t>(spare), -1);  // before the fork
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Only system calls from here: the parent has other threads.
            ::close(ready[0]);
            ::close(hold_[1]);
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            int report[2] = {0, 0};  // instances held, errno of the refusal
            // A limit raised far above the default is not squeezed all the way.
            for (long n = 0; n < std::min(limit_, 4096L); ++n) {
                const int fd = ::inotify_init1(IN_CLOEXEC);
                if (fd < 0) {
                    report[1] = errno;
                    break;
                }
                // The newest `spare` are closed again; the older ones stay open.
                if (spare > 0) kept[static_cast<std::size_t>(report[0] % spare)] = fd;
                ++report[0];
            }
            for (int fd : kept) {
                if (fd >= 0 && ::close(fd) == 0) --report[0];
            }
            [[maybe_unused]] auto w = ::write(ready[1], report, sizeof report);
            char byte = 0;
            [[maybe_unused]] auto r = ::read(hold_[0], &byte, 1);  // until the parent lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        int report[2] = {0, 0};
        const auto got = ::read(ready[0], report, sizeof report);
        ::close(ready[0]);
        if (got != static_cast<ssize_t>(sizeof report)) throw std::runtime_error("hog");
        held_ = report[0];
        refusal_ = report[1];
    }
    ~InstanceHog() {
        ::close(hold_[1]);
        int status = 0;
        ::waitpid(pid_, &status, 0);  // its instances are closed when it has ended
    }
    InstanceHog(const InstanceHog&) = delete;
    InstanceHog& operator=(const InstanceHog&) = delete;

    long limit() const { return limit_; }
    int held() const { return held_; }
    int refusal() const { return refusal_; }  // EMFILE when the limit was reached

  private:
    long limit_ = 0;
    int hold_[2] = {-1, -1};
    pid_t pid_ = -1;
    int held_ = 0;
    int refusal_ = 0;
};

}  // namespace watcher_test
