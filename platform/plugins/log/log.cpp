/*
 * Writes log records to stdout and, once open_log_file has run, to a size-limited file with
 * numbered older copies. One process-wide sink holds the settings, descriptor and current file
 * size under a mutex, and log, open_log_file, close_log_file and flush_log all take that mutex.
 * When a record would push the file past max_file_bytes, the files are shifted and a fresh one
 * started. LogPlugin only opens the file at setup; it answers no page commands.
 */
#include "platform/plugins/log/log.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/private_folders.hpp"
#include "platform/plugins/path/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

struct LogSink {
    std::mutex mutex;
    std::optional<LogFileSettings> settings;
    int fd = -1;
    // Bytes in the current file as this sink counts them, used to decide when to rotate.
    std::uint64_t size = 0;
};

LogSink& sink() {
    static LogSink* instance = new LogSink();  // outlives every static that logs at exit
    return *instance;
}

std::string file_path(const LogFileSettings& s, std::size_t index) {
    std::string path = s.folder + "/" + s.file_name;
    // Example: index 0 gives folder/file_name, index 2 gives folder/file_name.2.
    if (index > 0) path += "." + std::to_string(index);
    return path;
}

// Creates each missing folder of the path with mode 0700.
Result<void> make_private_folders(const std::string& folder) {
    if (auto made = make_missing_folders(folder, "the log folder "); !made) return made;
    struct stat st {};
    // make_missing_folders may leave an existing non-folder in place, so the result is checked to
    // be a folder.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail("the log folder " + folder + " is not a folder");
    }
    return {};
}

int open_current(const LogFileSettings& s) {
    // O_NOFOLLOW refuses a symbolic link at the file's own name; O_APPEND keeps every write at the
    // end.
    return ::open(file_path(s, 0).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                  0600);
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any other error drops the rest of the record; logging never fails its caller.
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Shifts agent.log.N to N+1 (the oldest falls off) and starts an empty agent.log.
void rotate(LogSink& s) {
    // Example with kept_files 2: name.2 is removed, name.1 becomes name.2, name becomes name.1,
    // and a new name is opened. With kept_files 0 the current file is simply removed.
    const LogFileSettings& set = *s.settings;
    ::close(s.fd);
    s.fd = -1;
    if (set.kept_files == 0) {
        ::unlink(file_path(set, 0).c_str());
    } else {
        ::unlink(file_path(set, set.kept_files).c_str());
        for (std::size_t i = set.kept_files; i > 0; --i) {
            ::rename(file_path(set, i - 1).c_str(), file_path(set, i).c_str());
        }
    }
    // A failed open leaves fd at -1, and the next log call tries again.
    s.fd = open_current(set);
    s.size = 0;
}

std::string format_record(LogLevel level, std::string_view target, std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    // The stamp is local time; example record: [2020-01-02][03:04:05][target][INFO] message.
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
    std::string line = stamp;
    line.append("[").append(target).append("][").append(log_level_name(level)).append("] ");
    line.append(message).append("\n");
    return line;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::trace:
            return "TRACE";
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warn:
            return "WARN";
        case LogLevel::error:
            return "ERROR";
    }
    // Reached only for a value outside the listed levels.
    return "INFO";
}

void log(LogLevel level, std::string_view target, std::string_view message) {
    const std::string record = format_record(level, target, message);
    LogSink& s = sink();
    std::lock_guard lock(s.mutex);
    // stdout gets every record, whether or not a file is open.
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fflush(stdout);
    if (!s.settings) return;
    if (s.fd < 0) {
        // The file could not be opened after the last rotation; try again.
        s.fd = open_current(*s.settings);
        struct stat st {};
        s.size = s.fd >= 0 && ::fstat(s.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // A record that alone exceeds the limit still gets a file of its own.
    if (s.fd >= 0 && s.size > 0 && s.size + record.size() > s.settings->max_file_bytes) rotate(s);
    if (s.fd < 0) return;
    write_all(s.fd, record);
    s.size += record.size();
}

Result<std::string> application_log_folder(std::string_view identifier) {
    auto state = plugins::state_home();
    if (!state) return fail(std::move(state).error());
    return *state + "/" + std::string(identifier) + "/logs";
}

Result<void> open_log_file(const LogFileSettings& settings) {
    if (auto made = make_private_folders(settings.folder); !made) return made;
    const int fd = open_current(settings);
    if (fd < 0) {
        return fail("cannot open the log file in " + settings.folder + ": " + last_os_error_text());
    }
    struct stat st {};
    ::fstat(fd, &st);
    LogSink& s = sink();
    std::lock_guard lock(s.mutex);
    // A file opened earlier is closed and replaced by the new one under the same lock.
    if (s.fd >= 0) ::close(s.fd);
    s.settings = settings;
    s.fd = fd;
    s.size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

void close_log_file() {
    LogSink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    // Clearing the settings turns file logging off; later records go to stdout only.
    s.settings.reset();
}

void flush_log() {
    LogSink& s = sink();
    std::lock_guard lock(s.mutex);
    std::fflush(stdout);
    // Forces the log file's data to disk as well as emptying stdout's buffer.
    if (s.fd >= 0) ::fsync(s.fd);
}

LogPlugin::LogPlugin(std::string identifier, std::optional<std::string> folder)
    : identifier_(std::move(identifier)), folder_(std::move(folder)) {}

Result<void> LogPlugin::setup(const AppHandle&) {
    LogFileSettings settings;
    // A configured folder wins; otherwise the logs go under the state folder, in identifier/logs.
    if (folder_) {
        settings.folder = *folder_;
    } else {
        auto folder = application_log_folder(identifier_);
        if (!folder) return fail(std::move(folder).error());
        settings.folder = std::move(*folder);
    }
    return open_log_file(settings);
}

// The log plugin serves no page commands.
bool LogPlugin::handle(std::string_view, PageCall&) { return false; }

}  // namespace platform
