#pragma once
// Directory-change notification: one watcher owns one inotify instance and a thread of its
// own, which calls the handler for every change of the watched folders, one call at a time.
// Dropping a watcher does not wait for that thread: changes it has already read are still
// handed to the handler, which the thread owns and releases when it ends.

#include "platform/base/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::notify {

enum class EventKind {
    create,              // IN_CREATE
    access_close_write,  // IN_CLOSE_WRITE: a handle opened for writing was closed
    remove,              // IN_DELETE, IN_DELETE_SELF
    modify_data,         // IN_MODIFY
    modify_metadata,     // IN_ATTRIB
    modify_name_from,    // IN_MOVED_FROM
    modify_name_to,      // IN_MOVED_TO, IN_MOVE_SELF
    other,
};

struct Event {
    EventKind kind = EventKind::other;
    std::vector<std::string> paths;  // full paths: the watched path joined with the entry's name
};

enum class ErrorKind {
    general,  // carries a message
    os,       // carries an operating-system error text
    path_not_found,
    watch_not_found,
    invalid_config,
    too_many_watches,  // the system's limit of watches was reached
};

struct Error {
    ErrorKind kind = ErrorKind::general;
    std::string message;
    std::vector<std::string> paths;
};

// Names the kind, the text it carries and the paths, e.g.
// `System error: No such file or directory (os error 2) about ["/data/t"]`.
std::string diagnostic(const Error& error);

using Delivery = std::variant<Event, Error>;
using Handler = std::function<void(Delivery)>;

struct Shared;

class Watcher {
  public:
    explicit Watcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Watcher(Watcher&&) noexcept = default;
    Watcher& operator=(Watcher&& other) noexcept;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    // Drops the watcher: asks the thread to end, wakes it and returns at once.
    ~Watcher();

    // Watches one folder without its subfolders, or one file through its folder. A relative
    // path is joined to the current folder. Blocks until the thread has started the watch or
    // said why it cannot.
    Result<void> watch(const std::string& path);

  private:
    void drop() noexcept;
    std::shared_ptr<Shared> shared_;
};

// The form a watch reports its paths in: a relative path joined to the current folder. Fails
// with the system's error text when the current folder cannot be read.
Result<std::string> absolute_path(const std::string& path);

// Starts a watcher thread that calls handler. Fails only when the wake-up signal cannot be
// made: "Failed to create wakeup semaphore.".
Result<Watcher> create_watcher(Handler handler);

namespace test_hooks {
// Makes the next matching step of this process fail, once; for tests of the failure paths.
enum class Fault { none, wakeup_signal, thread_start, thread_ends_before_answer };
void inject_fault(Fault fault) noexcept;
}  // namespace test_hooks

}  // namespace platform::notify
