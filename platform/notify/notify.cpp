#include "platform/notify/notify.hpp"

#include "platform/base/json.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace platform::notify {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

constexpr const char* kNeitherFileNorDir = "Input watch path is neither a file nor a directory.";

std::atomic<test_hooks::Fault> injected_fault{test_hooks::Fault::none};

bool take_fault(test_hooks::Fault fault) noexcept {
    auto expected = fault;
    return injected_fault.load(std::memory_order_relaxed) == fault &&
           injected_fault.compare_exchange_strong(expected, test_hooks::Fault::none);
}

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
        case ENOENT:
        case ENOTDIR:
            return {ErrorKind::path_not_found, {}, {path}};
        case ENOSPC:
            return {ErrorKind::too_many_watches, {}, {path}};
        default:
            return {ErrorKind::os, os_error_text(errnum), {path}};
    }
}

struct WatchRequest {
    std::string path;  // absolute
    std::promise<std::optional<Error>> done;
};

// One watched folder, or one file of it (only_name set).
struct WatchEntry {
    std::string path;
    std::optional<std::string> only_name;
};

}  // namespace

struct Shared {
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    bool running = false;  // under mutex: the thread takes requests
    std::deque<WatchRequest> requests;

    ~Shared() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const noexcept {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
    }
};

namespace {

class Worker {
  public:
    Worker(std::shared_ptr<Shared> shared, Handler handler)
        : shared_(std::move(shared)), handler_(std::move(handler)) {}

    ~Worker() {
        if (inotify_fd_ >= 0) ::close(inotify_fd_);
    }

    void run() {
        loop();
        // Requests that arrive from now on, or were not answered, fail at once.
        std::deque<WatchRequest> unanswered;
        std::lock_guard lock(shared_->mutex);
        shared_->running = false;
        unanswered.swap(shared_->requests);
    }

  private:
    void loop() {
        inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ < 0) init_errno_ = errno;
        while (!shared_->stop.load()) {
            pollfd fds[2] = {{shared_->wake_fd, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
            const int ready = ::poll(fds, inotify_fd_ >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(shared_->wake_fd, &count, sizeof count);
            }
            if (shared_->stop.load()) return;
            if (!serve_requests()) return;
            if (inotify_fd_ >= 0 && (fds[1].revents & POLLIN)) read_changes();
        }
    }

    // False when the thread must end.
    bool serve_requests() {
        std::deque<WatchRequest> pending;
        {
            std::lock_guard lock(shared_->mutex);
            pending.swap(shared_->requests);
        }
        for (auto& request : pending) {
            if (take_fault(test_hooks::Fault::thread_ends_before_answer)) {
                // Closed to new requests before the pending ones learn that no answer comes.
                std::lock_guard lock(shared_->mutex);
                shared_->running = false;
                return false;
            }
            request.done.set_value(add_watch(request.path));
        }
        return true;
    }

    std::optional<Error> add_watch(const std::string& path) {
        if (inotify_fd_ < 0) return error_from_errno(init_errno_, path);
        switch (path_type(path)) {
            case PathType::folder: {
                const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask);
                if (wd < 0) return error_from_errno(errno, path);
                watches_[wd].push_back({path, std::nullopt});
                return std::nullopt;
            }
            case PathType::file: {
                const auto slash = path.find_last_of('/');
                const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
                const int wd = ::inotify_add_watch(inotify_fd_, parent.c_str(), kWatchMask);
                if (wd < 0) {
                    return Error{ErrorKind::general,
                                 "You attempted to watch a single file, but parent directory "
                                 "could not be opened.",
                                 {path}};
                }
                watches_[wd].push_back({path, path.substr(slash + 1)});
                return std::nullopt;
            }
            case PathType::neither:
                break;
        }
        return Error{ErrorKind::general, kNeitherFileNorDir, {path}};
    }

    void read_changes() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && errno == EINTR) continue;
                return;  // EAGAIN: drained
            }
            for (ssize_t at = 0; at < length;) {
                const auto* record = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + record->len);
                handle(*record);
            }
            if (shared_->stop.load()) return;
        }
    }

    static EventKind kind_of(uint32_t mask) {
        if (mask & IN_CREATE) return EventKind::create;
        if (mask & IN_CLOSE_WRITE) return EventKind::access_close_write;
        if (mask & (IN_DELETE | IN_DELETE_SELF)) return EventKind::remove;
        if (mask & IN_MODIFY) return EventKind::modify_data;
        if (mask & IN_ATTRIB) return EventKind::modify_metadata;
        if (mask & IN_MOVED_FROM) return EventKind::modify_name_from;
        if (mask & (IN_MOVED_TO | IN_MOVE_SELF)) return EventKind::modify_name_to;
        return EventKind::other;
    }

    void handle(const inotify_event& record) {
        if (record.mask & IN_Q_OVERFLOW) {
            Error error{ErrorKind::general, "Event queue overflowed; changes were lost.", {}};
            for (const auto& [wd, entries] : watches_) {
                for (const auto& entry : entries) error.paths.push_back(entry.path);
            }
            handler_(std::move(error));
            return;
        }
        const auto found = watches_.find(record.wd);
        if (found == watches_.end()) return;
        if (record.mask & IN_IGNORED) {
            watches_.erase(found);
            return;
        }
        // The kernel pads the name with NULs.
        const std::string_view name =
            record.len > 0 ? std::string_view(record.name) : std::string_view();
        const EventKind kind = kind_of(record.mask);
        for (const auto& entry : found->second) {
            if (entry.only_name) {
                if (name != *entry.only_name) continue;
                handler_(Event{kind, {entry.path}});
            } else {
                handler_(Event{kind, {name.empty() ? entry.path : join(entry.path, name)}});
            }
        }
    }

    std::shared_ptr<Shared> shared_;
    Handler handler_;
    int inotify_fd_ = -1;
    int init_errno_ = 0;
    std::unordered_map<int, std::vector<WatchEntry>> watches_;
};

}  // namespace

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

Result<Watcher> create_watcher(Handler handler) {
    auto shared = std::make_shared<Shared>();
    shared->wake_fd = take_fault(test_hooks::Fault::wakeup_signal)
                          ? -1
                          : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->wake_fd < 0) return fail("Failed to create wakeup semaphore.");
    try {
        if (take_fault(test_hooks::Fault::thread_start)) {
            throw std::system_error(EAGAIN, std::generic_category());
        }
        // The thread owns the shared state and the handler, so it never touches memory that
        // a dropped Watcher freed.
        auto worker = std::make_unique<Worker>(shared, std::move(handler));
        shared->running = true;
        std::thread([worker = std::move(worker)]() mutable {
            worker->run();
            worker.reset();
        }).detach();
    } catch (const std::system_error&) {
        shared->running = false;  // reported by the first watch
    }
    return Watcher(std::move(shared));
}

Watcher& Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        drop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Watcher::~Watcher() { drop(); }

void Watcher::drop() noexcept {
    if (!shared_) return;
    shared_->stop.store(true);
    shared_->wake();
    shared_.reset();
}

Result<void> Watcher::watch(const std::string& path) {
    if (!shared_) return fail("Error sending to internal channel");
    auto absolute = absolute_path(path);
    if (!absolute) return fail(std::move(absolute).error());
    if (path_type(*absolute) == PathType::neither) return fail(kNeitherFileNorDir);

    WatchRequest request{std::move(*absolute), {}};
    auto answer = request.done.get_future();
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->running) return fail("Error sending to internal channel");
        shared_->requests.push_back(std::move(request));
    }
    shared_->wake();
    try {
        if (auto error = answer.get()) return fail("Error in watcher: " + diagnostic(*error));
    } catch (const std::future_error&) {
        return fail("Error receiving from command channel");
    }
    return {};
}

namespace test_hooks {
void inject_fault(Fault fault) noexcept { injected_fault.store(fault); }
}  // namespace test_hooks

}  // namespace platform::notify
