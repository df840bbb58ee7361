#include "platform/notify/notify.hpp"

#include "platform/base/json.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::notify {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

constexpr const char* kNeitherFileNorDir = "Input watch path is neither a file nor a directory.";
constexpr const char* kNoThread = "Error sending to internal channel";

std::string join(const std::string& base, std::string_view name) {
    std::string out = base;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

enum class PathType { folder, file, neither };

PathType path_type(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathType::neither;
    if (S_ISDIR(st.st_mode)) return PathType::folder;
    if (S_ISREG(st.st_mode)) return PathType::file;
    return PathType::neither;
}

Error error_from_errno(int errnum, const std::string& path) {
    switch (errnum) {
        // Every failure to open the folder for watching is one kind, whatever the reason.
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case ELOOP:
        case ENAMETOOLONG:
            return {ErrorKind::path_not_found, {}, {path}};
        case ENOSPC:
            return {ErrorKind::too_many_watches, {}, {path}};
        default:
            return {ErrorKind::os, os_error_text(errnum), {path}};
    }
}

}  // namespace

// One watcher: its handler and the watches it holds.
struct Shared {
    struct Watch {
        int wd;
        std::string path;  // absolute, as watched
    };

    std::mutex call;             // held while the handler runs
    Handler handler;             // under call; emptied when the watcher is dropped
    bool dropped = false;        // under call
    std::vector<Watch> watches;  // under the facility's mutex
};

namespace {

// One watcher's interest in one inotify watch: a folder, or one file of it (only_name set).
struct Subscription {
    std::shared_ptr<Shared> watcher;
    std::string path;
    std::optional<std::string> only_name;
};

// The handler call in progress on this thread, so that a handler may drop its own watcher.
thread_local Shared* dispatching = nullptr;

void deliver(Shared& watcher, Delivery delivery) {
    std::unique_lock lock(watcher.call);
    if (watcher.dropped) return;
    dispatching = &watcher;
    watcher.handler(std::move(delivery));
    dispatching = nullptr;
    if (watcher.dropped) {
        // Dropped by its own call: released here, outside the lock.
        Handler released = std::exchange(watcher.handler, nullptr);
        lock.unlock();
    }
}

EventKind kind_of(uint32_t mask) {
    if (mask & IN_CREATE) return EventKind::create;
    if (mask & IN_CLOSE_WRITE) return EventKind::access_close_write;
    if (mask & (IN_DELETE | IN_DELETE_SELF)) return EventKind::remove;
    if (mask & IN_MODIFY) return EventKind::modify_data;
    if (mask & IN_ATTRIB) return EventKind::modify_metadata;
    if (mask & IN_MOVED_FROM) return EventKind::modify_name_from;
    if (mask & (IN_MOVED_TO | IN_MOVE_SELF)) return EventKind::modify_name_to;
    return EventKind::other;
}

// The IN_MOVED_FROM records seen last, to tell a rename inside a folder (both halves on one
// watch, with one cookie) from an entry moved in from elsewhere. The kernel queues the two
// halves of a rename one after the other, so a short memory suffices.
class RecentMoves {
  public:
    void moved_from(uint32_t cookie, int wd) {
        if (moves_.size() == kKept) moves_.pop_front();
        moves_.emplace_back(cookie, wd);
    }
    // True when the matching IN_MOVED_FROM was on the same watch; forgets it.
    bool take_rename(uint32_t cookie, int wd) {
        const auto found = std::find(moves_.begin(), moves_.end(), std::pair{cookie, wd});
        if (found == moves_.end()) return false;
        moves_.erase(found);
        return true;
    }

  private:
    static constexpr std::size_t kKept = 64;
    std::deque<std::pair<uint32_t, int>> moves_;
};

using Outbox = std::vector<std::pair<std::shared_ptr<Shared>, Delivery>>;

}  // namespace

class Facility {
  public:
    explicit Facility(Resources resources) : resources_(std::move(resources)) {}
    Facility(const Facility&) = delete;
    Facility& operator=(const Facility&) = delete;
    // Each watcher holds its facility, so none is alive here.
    ~Facility() {
        if (reader_.joinable()) {
            stop_.store(true);
            wake();
            reader_.join();
        }
        if (const int fd = inotify_fd_.load(); fd >= 0) ::close(fd);
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    // Starts the thread if needed.
    Result<std::shared_ptr<Shared>> add_watcher(Handler handler) {
        std::lock_guard life(lifecycle_);
        if (wake_fd_ < 0) {
            wake_fd_ = resources_.make_wake_signal();
            if (wake_fd_ < 0) return fail("Failed to create wakeup semaphore.");
        }
        if (!reader_.joinable()) {
            stop_.store(false);
            // A failure is reported by the watcher's first watch; the next watcher tries again.
            if (auto started = resources_.start_thread([this] { read_loop(); })) {
                reader_ = std::move(*started);
                std::lock_guard lock(mutex_);
                running_ = true;
            }
        }
        auto watcher = std::make_shared<Shared>();
        watcher->handler = std::move(handler);
        return watcher;
    }

    Result<void> watch(const std::shared_ptr<Shared>& watcher, const std::string& path) {
        std::lock_guard lock(mutex_);
        if (!running_) return fail(kNoThread);
        if (inotify_fd_.load() < 0) {
            // Made at the first watch, and tried again at the next one when it failed.
            const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0) return watch_error(error_from_errno(errno, path));
            inotify_fd_.store(fd);
            wake();
        }
        const int fd = inotify_fd_.load();
        std::optional<std::string> only_name;
        int wd = -1;
        switch (path_type(path)) {
            case PathType::folder:
                wd = ::inotify_add_watch(fd, path.c_str(), kWatchMask);
                if (wd < 0) return watch_error(error_from_errno(errno, path));
                break;
            case PathType::file: {
                const auto slash = path.find_last_of('/');
                const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
                wd = ::inotify_add_watch(fd, parent.c_str(), kWatchMask);
                if (wd < 0) {
                    return watch_error({ErrorKind::general,
                                        "You attempted to watch a single file, but parent "
                                        "directory could not be opened.",
                                        {path}});
                }
                only_name = path.substr(slash + 1);
                break;
            }
            case PathType::neither:
                return watch_error({ErrorKind::general, kNeitherFileNorDir, {path}});
        }
        // The kernel gives a folder that is watched already the same descriptor: its watch is
        // shared and removed with the last of its subscriptions.
        watches_[wd].push_back({watcher, path, std::move(only_name)});
        watcher->watches.push_back({wd, path});
        return {};
    }

    void drop(const std::shared_ptr<Shared>& watcher) noexcept {
        {
            std::lock_guard lock(mutex_);
            for (const auto& watch : watcher->watches) unsubscribe(*watcher, watch.wd);
            watcher->watches.clear();
        }
        if (dispatching == watcher.get()) {
            // Its own handler drops it: the lock is held on this thread, the call releases it.
            watcher->dropped = true;
            return;
        }
        Handler released;
        std::lock_guard call(watcher->call);
        watcher->dropped = true;
        released = std::exchange(watcher->handler, nullptr);
    }

  private:
    static Result<void> watch_error(const Error& error) {
        return fail("Error in watcher: " + diagnostic(error));
    }

    void wake() const noexcept {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    }

    // Under mutex_.
    void unsubscribe(const Shared& watcher, int wd) {
        const auto found = watches_.find(wd);
        if (found == watches_.end()) return;  // removed by the kernel already
        std::erase_if(found->second,
                      [&](const Subscription& s) { return s.watcher.get() == &watcher; });
        if (!found->second.empty()) return;
        watches_.erase(found);
        // Fails only when the kernel removed it meanwhile; its IN_IGNORED finds nothing.
        ::inotify_rm_watch(inotify_fd_.load(), wd);
    }

    void read_loop() {
        RecentMoves moves;
        while (!stop_.load()) {
            const int fd = inotify_fd_.load();
            pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
            if (::poll(fds, fd >= 0 ? 2 : 1, -1) < 0) {
                // EINTR; or no memory for the poll, which a short rest may bring back.
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
            }
            if (fd >= 0 && (fds[1].revents & POLLIN)) read_changes(fd, moves);
        }
    }

    void read_changes(int fd, RecentMoves& moves) {
        alignas(inotify_event) char buffer[64 * 1024];
        Outbox outbox;
        while (!stop_.load()) {
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR) continue;
                return;  // EAGAIN: drained
            }
            {
                std::lock_guard lock(mutex_);
                for (ssize_t at = 0; at < length;) {
                    const auto* record = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
                    route(*record, moves, outbox);
                }
            }
            // Outside the facility's lock, so that a handler may start or drop watchers.
            for (auto& [watcher, delivery] : outbox) deliver(*watcher, std::move(delivery));
            outbox.clear();
        }
    }

    // Under mutex_: what each watcher gets of one record.
    void route(const inotify_event& record, RecentMoves& moves, Outbox& outbox) {
        if (record.mask & IN_Q_OVERFLOW) {
            std::unordered_set<Shared*> seen;
            for (const auto& [wd, subscriptions] : watches_) {
                for (const auto& s : subscriptions) {
                    if (!seen.insert(s.watcher.get()).second) continue;
                    Error error{
                        ErrorKind::general, "Event queue overflowed; changes were lost.", {}};
                    for (const auto& watch : s.watcher->watches) error.paths.push_back(watch.path);
                    outbox.emplace_back(s.watcher, std::move(error));
                }
            }
            return;
        }
        const auto found = watches_.find(record.wd);
        if (found == watches_.end()) return;  // a dropped watch's late record
        if (record.mask & IN_IGNORED) {
            // The kernel ended the watch (its folder is gone).
            for (const auto& s : found->second) {
                std::erase_if(s.watcher->watches,
                              [&](const Shared::Watch& w) { return w.wd == record.wd; });
            }
            watches_.erase(found);
            return;
        }
        EventKind kind = kind_of(record.mask);
        if (record.mask & IN_MOVED_FROM) moves.moved_from(record.cookie, record.wd);
        if ((record.mask & IN_MOVED_TO) && !moves.take_rename(record.cookie, record.wd)) {
            kind = EventKind::create;  // moved in from another folder
        }
        // The kernel pads the name with NULs.
        const std::string_view name =
            record.len > 0 ? std::string_view(record.name) : std::string_view();
        for (const auto& s : found->second) {
            if (s.only_name) {
                if (name != *s.only_name) continue;
                outbox.emplace_back(s.watcher, Event{kind, {s.path}});
            } else {
                outbox.emplace_back(s.watcher,
                                    Event{kind, {name.empty() ? s.path : join(s.path, name)}});
            }
        }
    }

    const Resources resources_;
    std::mutex lifecycle_;  // serialises starts
    std::thread reader_;    // under lifecycle_
    int wake_fd_ = -1;      // under lifecycle_; read by the thread it wakes
    std::atomic<bool> stop_{false};
    std::atomic<int> inotify_fd_{-1};  // written under mutex_

    std::mutex mutex_;
    bool running_ = false;  // the thread reads the instance
    std::unordered_map<int, std::vector<Subscription>> watches_;
};

Resources system_resources() {
    return {
        [] { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); },
        [](std::function<void()> body) -> Result<std::thread> {
            try {
                return std::thread(std::move(body));
            } catch (const std::system_error& error) {
                return fail(error.what());
            }
        },
    };
}

std::shared_ptr<Facility> make_facility(Resources resources) {
    return std::make_shared<Facility>(std::move(resources));
}

std::shared_ptr<Facility> process_facility() {
    static const auto* const instance = new std::shared_ptr<Facility>(make_facility());
    return *instance;
}

std::string diagnostic(const Error& error) {
    std::string out;
    switch (error.kind) {
        case ErrorKind::general:
            out = "General failure";
            break;
        case ErrorKind::os:
            out = "System error";
            break;
        case ErrorKind::path_not_found:
            out = "Path not found";
            break;
        case ErrorKind::watch_not_found:
            out = "Watch not found";
            break;
        case ErrorKind::invalid_config:
            out = "Invalid configuration";
            break;
        case ErrorKind::too_many_watches:
            out = "Too many watches";
            break;
    }
    if (!error.message.empty()) out += ": " + error.message;
    out += " about [";
    for (size_t i = 0; i < error.paths.size(); ++i) {
        if (i > 0) out += ", ";
        out += Json(utf8_lossy(error.paths[i])).dump();
    }
    out += ']';
    return out;
}

Result<std::string> absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return fail(last_os_error_text());
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    return join(cwd, path);
}

Result<Watcher> create_watcher(const std::shared_ptr<Facility>& facility, Handler handler) {
    auto watcher = facility->add_watcher(std::move(handler));
    if (!watcher) return fail(std::move(watcher).error());
    return Watcher(facility, std::move(*watcher));
}

Result<Watcher> create_watcher(Handler handler) {
    return create_watcher(process_facility(), std::move(handler));
}

Watcher& Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        drop();
        facility_ = std::move(other.facility_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Watcher::~Watcher() { drop(); }

void Watcher::drop() noexcept {
    if (shared_) facility_->drop(std::exchange(shared_, nullptr));
    facility_.reset();
}

Result<void> Watcher::watch(const std::string& path) {
    if (!shared_) return fail(kNoThread);
    auto absolute = absolute_path(path);
    if (!absolute) return fail(std::move(absolute).error());
    if (path_type(*absolute) == PathType::neither) return fail(kNeitherFileNorDir);
    return facility_->watch(shared_, *absolute);
}

}  // namespace platform::notify
