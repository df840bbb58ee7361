#pragma once
// Directory-change notification. A facility has one inotify instance, made at its first
// watch, and one thread that reads it and calls the handlers, one call at a time over all its
// watchers. A watch is a watch of that instance, so starting and dropping watchers costs no
// instance of the user's limited number; two watchers of one folder share its watch. The
// process has one facility for all its watchers; other facilities are made only where a
// caller needs other system resources.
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
#include <thread>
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
    general,         // carries a message
    os,              // carries an operating-system error text
    path_not_found,  // the folder cannot be opened for watching: missing, no folder, no access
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

class Facility;
struct Shared;

class Watcher {
  public:
    Watcher(std::shared_ptr<Facility> facility, std::shared_ptr<Shared> shared)
        : facility_(std::move(facility)), shared_(std::move(shared)) {}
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
    std::shared_ptr<Facility> facility_;  // kept alive by its watchers
    std::shared_ptr<Shared> shared_;
};

// The form a watch reports its paths in: a relative path joined to the current folder. Fails
// with the system's error text when the current folder cannot be read.
Result<std::string> absolute_path(const std::string& path);

// The system resources a facility starts its thread with: the system's own by default.
struct Resources {
    // The thread's wake-up signal: a non-blocking eventfd, or -1 when none can be made.
    std::function<int()> make_wake_signal;
    // Runs body on a new thread; fails when the system cannot start one.
    std::function<Result<std::thread>(std::function<void()> body)> start_thread;
};
Resources system_resources();

// A facility of its own. It ends its thread and closes its instance when its last watcher and
// the returned handle are gone; that must not happen in a call of one of its handlers.
std::shared_ptr<Facility> make_facility(Resources resources = system_resources());

// The process's facility. It lives as long as the process: its thread may still be reading
// when the process ends.
std::shared_ptr<Facility> process_facility();

// Makes a watcher that calls handler, starting the facility's thread if it does not run. Fails
// only when the thread's wake-up signal cannot be made: "Failed to create wakeup semaphore.".
// When the thread cannot be started, watch() fails with "Error sending to internal channel".
// Either start is tried again by the facility's next watcher.
Result<Watcher> create_watcher(const std::shared_ptr<Facility>& facility, Handler handler);
// The same on the process's facility.
Result<Watcher> create_watcher(Handler handler);

}  // namespace platform::notify
