#pragma once
// Directory-change notification. The process has one inotify instance, made at the first
// watch, and one thread that reads it and calls the handlers, one call at a time over all
// watchers. A watch is a watch of that instance, so starting and dropping watchers costs no
// instance of the user's limited number; two watchers of one folder share its watch.
//
// Dropping a watcher removes its watches and returns at once; when another thread is in a
// call of its handler, the drop waits for that one call to end. Once the drop has returned,
// the handler is never called again and has been released. A handler may drop its own
// watcher; it is then released when the call returns. A handler must not wait for a thread
// that may be dropping its watcher.

#include "platform/base/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform::notify {

enum class EventKind {
    create,              // IN_CREATE; IN_MOVED_TO of an entry moved in from another folder
    access_close_write,  // IN_CLOSE_WRITE: a handle opened for writing was closed
    remove,              // IN_DELETE, IN_DELETE_SELF
    modify_data,         // IN_MODIFY
    modify_metadata,     // IN_ATTRIB
    modify_name_from,    // IN_MOVED_FROM
    modify_name_to,      // IN_MOVED_TO of a rename inside the folder, IN_MOVE_SELF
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
    // Drops the watcher (see above).
    ~Watcher();

    // Watches one folder without its subfolders, or one file through its folder. A relative
    // path is joined to the current folder. The watch runs when the call returns. A watch that
    // joins one another watcher holds on the same folder may also get changes made just before.
    Result<void> watch(const std::string& path);

  private:
    void drop() noexcept;
    std::shared_ptr<Shared> shared_;
};

// The form a watch reports its paths in: a relative path joined to the current folder. Fails
// with the system's error text when the current folder cannot be read.
Result<std::string> absolute_path(const std::string& path);

// Makes a watcher that calls handler, starting the reading thread if it does not run. Fails
// only when the thread's wake-up signal cannot be made: "Failed to create wakeup semaphore.".
// When the thread cannot be started, watch() fails with "Error sending to internal channel".
Result<Watcher> create_watcher(Handler handler);

namespace test_hooks {
// Makes the next create_watcher that finds no watcher alive start the facility afresh (its
// instance closed, its thread ended) and that start fail at the given step, once.
enum class Fault { none, wakeup_signal, thread_start };
void inject_fault(Fault fault) noexcept;
}  // namespace test_hooks

}  // namespace platform::notify
