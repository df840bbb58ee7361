/*
 * Serves the page's file-system commands within an FsScope. The scope opens each path, gives back
 * the descriptor and its resolved real path, and refuses a forbidden path with a text. One
 * Commands object per call decodes the arguments and answers or rejects the call before run
 * returns. State that lasts across calls (read handles, line readers and watches) is kept in the
 * resource table as PageResource objects, keyed by web view label and id. Later calls find these
 * objects by their "rid" argument, and watches forward notify events as kFsWatchEvent emissions
 * mapped back to page paths.
 */
#include "platform/plugins/fs/fs_plugin.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/read_to_end.hpp"
#include "platform/base/utf8.hpp"
#include "platform/notify/notify.hpp"
#include "platform/plugins/common/args.hpp"
#include "platform/plugins/path/path_plugin.hpp"
#include "platform/plugins/resources/resources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <mutex>

namespace platform::plugins {
namespace {

struct FileHandle final : PageResource {
    explicit FileHandle(UniqueFd f) : fd(std::move(f)) {}
    std::mutex mutex;  // a read and a seek of one handle do not interleave
    UniqueFd fd;
};

struct LineReader final : PageResource {
    explicit LineReader(UniqueFd f) : fd(std::move(f)) {}
    std::mutex mutex;
    UniqueFd fd;
    std::string pending;   // read, not yet answered: the start of the next line
    std::size_t seen = 0;  // bytes of pending known to hold no line break
    bool at_end = false;
    std::optional<std::string> failed;  // a line too long ends the reader
};

struct WatchHandle final : PageResource {
    std::mutex mutex;
    UniqueFd folder;  // the watched folder, named to the watcher as /proc/self/fd/<n>
    std::optional<notify::Watcher> watcher;
};

double millis(const timespec& t) {
    // Nanoseconds are cut to whole milliseconds before the sum, so 1 s and 999,999,999 ns give
    // 1999.0, not 1999.999999.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

Json file_info(const struct stat& st) {
    Json info = Json::object();
    info["is_file"] = S_ISREG(st.st_mode);
    info["is_directory"] = S_ISDIR(st.st_mode);
    info["is_symlink"] = S_ISLNK(st.st_mode);
    info["size"] = static_cast<std::uint64_t>(st.st_size);
    info["mtime"] = millis(st.st_mtim);
    info["atime"] = millis(st.st_atim);
    info["ctime"] = millis(st.st_ctim);
    info["mode"] = static_cast<std::uint32_t>(st.st_mode);
    // readonly is true only when none of the owner, group or other write bits (0222) is set. It
    // does not tell whether the caller itself may write.
    info["readonly"] = (st.st_mode & 0222) == 0;
    info["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
    info["uid"] = static_cast<std::uint32_t>(st.st_uid);
    info["gid"] = static_cast<std::uint32_t>(st.st_gid);
    info["dev"] = static_cast<std::uint64_t>(st.st_dev);
    info["ino"] = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

// Reads up to `limit` bytes, growing the buffer as bytes come; an error gives none and leaves
// errno.
std::optional<std::vector<std::uint8_t>> read_up_to(int fd, std::uint64_t limit) {
    std::vector<std::uint8_t> out;
    // A 64 KiB stack buffer serves each read, so memory grows only with bytes actually returned.
    std::uint8_t chunk[64 * 1024];
    while (out.size() < limit) {
        // Each read asks for at most the chunk size or what is left of the limit, so out never
        // passes limit. EINTR retries the read, and a short read just loops again.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, limit - out.size()));
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file stops early, so the result may be shorter than limit, or empty at the end.
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

// Shifting right by 20 rounds down, so 1.5 MiB shows as "1 MiB".
std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Maps notify kinds to the names the page sees. other, and any value outside the listed cases,
// fall through to "other".
std::string_view watch_kind_name(notify::EventKind kind) {
    switch (kind) {
        case notify::EventKind::create:
            return "create";
        case notify::EventKind::access_close_write:
            return "close_write";
        case notify::EventKind::remove:
            return "remove";
        case notify::EventKind::modify_data:
            return "modify";
        case notify::EventKind::modify_metadata:
            return "modify_metadata";
        case notify::EventKind::modify_name_from:
            return "rename_from";
        case notify::EventKind::modify_name_to:
            return "rename_to";
        case notify::EventKind::other:
            break;
    }
    return "other";
}

class Commands {
  public:
    // scope_ refers into shared_scope_, which this object keeps alive. The shared pointer is also
    // copied into watch callbacks that outlive the call.
    Commands(std::shared_ptr<const FsScope> scope, PageCall& call)
        : shared_scope_(std::move(scope)), scope_(*shared_scope_), call_(call) {}

    // An unlisted command does nothing here. handle admits only names in kCommands, so this
    // dispatch and that list must name the same commands, or a call would go unanswered.
    void run(std::string_view command) {
        if (command == "exists") return exists();
        if (command == "stat") return stat_path(OpenMode::metadata);
        if (command == "lstat") return stat_path(OpenMode::link);
        if (command == "read_file") return read_file(false);
        if (command == "read_text_file") return read_file(true);
        if (command == "read_dir") return read_dir();
        if (command == "open") return open_handle();
        if (command == "read") return read_handle();
        if (command == "seek") return seek_handle();
        if (command == "fstat") return fstat_handle();
        if (command == "read_text_file_lines") return open_lines();
        if (command == "read_text_file_lines_next") return next_line();
        if (command == "watch") return watch();
        if (command == "unwatch") return unwatch();
    }

  private:
    // Like the other helpers here, path_arg rejects the call itself and returns none, so callers
    // only return.
    std::optional<std::string> path_arg() {
        auto path = decode_text(call_.args, call_.command, "path");
        if (!path) {
            reject_text(call_, path.error());
            return std::nullopt;
        }
        return std::move(*path);
    }

    std::optional<ResourceId> rid_arg() {
        auto id = decode_u64(call_.args, call_.command, "rid");
        if (!id) {
            reject_text(call_, id.error());
            return std::nullopt;
        }
        return *id;
    }

    std::optional<ScopedFile> open_scoped(const std::string& path, OpenMode mode) {
        auto file = scope_.open(path, mode);
        if (!file) {
            reject_text(call_, file.error().text);
            return std::nullopt;
        }
        return std::move(*file);
    }

    void os_failure(std::string_view what) {
        reject_text(call_, std::string(what) + ": " + last_os_error_text());
    }

    // The lookup is scoped to the caller's web view label, so one view cannot reach another view's
    // ids. A null result rejects the call with kResourceNotFound.
    template <class T>
    std::shared_ptr<T> resource(ResourceId id) {
        auto found = resource_table(call_.app)->get<T>(call_.webview_label, id);
        if (!found) reject_text(call_, kResourceNotFound);
        return found;
    }

    ResourceId add(std::shared_ptr<PageResource> r) {
        return resource_table(call_.app)->add(call_, std::move(r));
    }

    void exists() {
        auto path = path_arg();
        if (!path) return;
        auto file = scope_.open(*path, OpenMode::metadata);
        // Only a forbidden path rejects the call. Any other failure to open, such as a missing
        // file, answers false, and success answers true.
        if (!file && file.error().forbidden) return reject_text(call_, file.error().text);
        resolve(call_, Json(file.has_value()));
    }

    void stat_path(OpenMode mode) {
        auto path = path_arg();
        if (!path) return;
        auto file = open_scoped(*path, mode);
        if (!file) return;
        struct stat st {};
        // The stat is taken on the descriptor the scope opened, so it describes the same object
        // the scope admitted.
        if (::fstat(file->fd.get(), &st) != 0) return os_failure(*path);
        resolve(call_, file_info(st));
    }

    void read_file(bool text) {
        auto path = path_arg();
        if (!path) return;
        auto file = open_scoped(*path, OpenMode::read);
        if (!file) return;
        // Read straight into the answer's buffer, whole also when the file changes meanwhile.
        auto bytes = read_to_end<std::vector<std::uint8_t>>(file->fd.get(), kMaxReadBytes);
        // EFBIG is taken to mean the file passed kMaxReadBytes, and gets its own text pointing to
        // open and read. Any other errno is reported by its OS text.
        if (!bytes && bytes.error() == EFBIG) {
            return reject_text(call_, *path + ": the file is larger than " +
                                          mebibytes(kMaxReadBytes) +
                                          "; open it and read it in parts");
        }
        if (!bytes) return reject_text(call_, *path + ": " + os_error_text(bytes.error()));
        // Text mode decodes lossily, so invalid UTF-8 does not fail the call. Binary mode answers
        // the bytes as a JSON binary value.
        if (text) {
            resolve(call_, Json(utf8_lossy(std::string_view(
                               reinterpret_cast<const char*>(bytes->data()), bytes->size()))));
        } else {
            resolve(call_, Json::binary(std::move(*bytes)));
        }
    }

    void read_dir() {
        auto path = path_arg();
        if (!path) return;
        auto file = open_scoped(*path, OpenMode::directory);
        if (!file) return;
        DIR* dir = ::fdopendir(file->fd.get());
        if (dir == nullptr) return os_failure(*path);
        // After fdopendir the directory stream owns the descriptor. Releasing it stops UniqueFd
        // from closing it a second time, and dir_fd stays usable for fstatat until closedir.
        const int dir_fd = file->fd.release();  // closedir closes it
        Json entries = Json::array();
        // readdir returns null both at the end and on an error. errno is cleared first so that
        // only a non-zero value afterward marks a failure.
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Entries outside the scope are left out silently. The check joins the name to the
            // resolved real path, not to the page's path.
            if (!scope_.admits(file->real_path + "/" + std::string(name))) continue;
            unsigned char type = entry->d_type;
            // When the directory gives DT_UNKNOWN, fstatat without following links fills in the
            // type. Anything that is neither a folder nor a link counts as a regular file. If
            // fstatat fails, the type stays unknown and all three flags are false.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
            }
            Json item = Json::object();
            item["name"] = utf8_lossy(name);
            item["is_directory"] = type == DT_DIR;
            item["is_file"] = type == DT_REG;
            item["is_symlink"] = type == DT_LNK;
            entries.push_back(std::move(item));
        }
        // errno is saved before closedir, which may change it.
        const int read_errno = errno;
        ::closedir(dir);
        if (read_errno != 0) {
            errno = read_errno;
            return os_failure(*path);
        }
        resolve(call_, std::move(entries));
    }

    void open_handle() {
        auto path = path_arg();
        if (!path) return;
        if (const Json* options = optional_member(call_.args, "options")) {
            // A write-style option set to exactly true rejects the call. False, other values, or
            // an options value that is not an object are accepted, and the file is always opened
            // for reading only.
            for (const char* key : {"write", "append", "truncate", "create", "create_new"}) {
                if (options->is_object() && options->contains(key) &&
                    (*options)[key] == Json(true)) {
                    return reject_text(call_, "only reading is offered: option `" +
                                                  std::string(key) + "` refused");
                }
            }
        }
        auto file = open_scoped(*path, OpenMode::read);
        if (!file) return;
        // From here the FileHandle owns the descriptor, and the page gets its resource id as a
        // number.
        resolve(call_, Json(add(std::make_shared<FileHandle>(std::move(file->fd)))));
    }

    void read_handle() {
        auto id = rid_arg();
        if (!id) return;
        auto len = decode_u64(call_.args, call_.command, "len");
        if (!len) return reject_text(call_, len.error());
        auto handle = resource<FileHandle>(*id);
        if (!handle) return;
        std::lock_guard lock(handle->mutex);
        // len is capped at kMaxReadBytes. The read starts at the handle's current offset and
        // advances it. The lock keeps another read or seek on the same handle from moving the
        // offset partway through. An answer shorter than len means end of file was reached.
        auto bytes = read_up_to(handle->fd.get(), std::min(*len, kMaxReadBytes));
        if (!bytes) return os_failure("read");
        resolve(call_, Json::binary(std::move(*bytes)));
    }

    void seek_handle() {
        auto id = rid_arg();
        if (!id) return;
        auto offset = decode_i64(call_.args, call_.command, "offset");
        if (!offset) return reject_text(call_, offset.error());
        auto whence_text = decode_text(call_.args, call_.command, "whence");
        if (!whence_text) return reject_text(call_, whence_text.error());
        int whence = 0;
        if (*whence_text == "start") {
            whence = SEEK_SET;
        } else if (*whence_text == "current") {
            whence = SEEK_CUR;
        } else if (*whence_text == "end") {
            whence = SEEK_END;
        } else {
            return reject_text(
                call_, invalid_arg_text(call_.command, "whence", "expected start, current or end"));
        }
        auto handle = resource<FileHandle>(*id);
        if (!handle) return;
        std::lock_guard lock(handle->mutex);
        // The offset may be negative. For example, end with -10 on a 100-byte file answers 90. A
        // position before the start makes lseek fail, and the call is rejected as "seek: ...".
        const off_t at = ::lseek(handle->fd.get(), static_cast<off_t>(*offset), whence);
        if (at < 0) return os_failure("seek");
        resolve(call_, Json(static_cast<std::uint64_t>(at)));
    }

    void fstat_handle() {
        auto id = rid_arg();
        if (!id) return;
        auto handle = resource<FileHandle>(*id);
        if (!handle) return;
        struct stat st {};
        // fstat does not use the file offset, so no lock is taken here.
        if (::fstat(handle->fd.get(), &st) != 0) return os_failure("fstat");
        resolve(call_, file_info(st));
    }

    void open_lines() {
        auto path = path_arg();
        if (!path) return;
        auto file = open_scoped(*path, OpenMode::read);
        if (!file) return;
        // This only opens the file; each line is read later by read_text_file_lines_next.
        resolve(call_, Json(add(std::make_shared<LineReader>(std::move(file->fd)))));
    }

    void next_line() {
        auto id = rid_arg();
        if (!id) return;
        auto reader = resource<LineReader>(*id);
        if (!reader) return;
        std::lock_guard lock(reader->mutex);
        // Once a reader has failed, every later call rejects with the same text.
        if (reader->failed) return reject_text(call_, *reader->failed);
        for (;;) {
            // The search starts at seen, which skips bytes already scanned. If "abc" was scanned
            // and "d\ne" then arrived, the search begins at index 3.
            const auto newline = reader->pending.find('\n', reader->seen);
            // At end of file, leftover text without a final newline is answered as the last line.
            if (newline != std::string::npos || (reader->at_end && !reader->pending.empty())) {
                // With npos, substr takes all of pending and erase clears it. Otherwise the
                // newline itself is dropped along with the line.
                std::string line = reader->pending.substr(0, newline);
                reader->pending.erase(
                    0, newline == std::string::npos ? std::string::npos : newline + 1);
                reader->seen = 0;
                // A trailing carriage return is dropped, so CRLF lines arrive without it.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return resolve(call_, Json(utf8_lossy(line)));
            }
            reader->seen = reader->pending.size();
            // At end of file with nothing pending, the answer is null. Every later call answers
            // null again.
            if (reader->at_end) return resolve(call_, Json(nullptr));
            // A line is held whole before it is answered: one without its end past the
            // limit ends the reader, and nothing after it is read.
            if (reader->pending.size() > kMaxReadBytes) {
                reader->failed = "a line is longer than " + mebibytes(kMaxReadBytes);
                reader->pending = std::string();
                return reject_text(call_, *reader->failed);
            }
            char chunk[64 * 1024];
            // The read size never lets pending grow past kMaxReadBytes + 1. A line that passes the
            // limit is therefore caught by the size check on the next loop. Pending is at most
            // kMaxReadBytes here, so the size is at least 1; for example, 10 bytes below the limit
            // allows 11.
            const ssize_t n = ::read(
                reader->fd.get(), chunk,
                std::min<std::size_t>(sizeof chunk, kMaxReadBytes + 1 - reader->pending.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_failure("read");
            }
            if (n == 0) {
                // Reaching end of file does not return. The loop comes back to hand out any text
                // still pending.
                reader->at_end = true;
            } else {
                reader->pending.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

    void watch() {
        auto path = path_arg();
        if (!path) return;
        auto recursive = decode_bool_or(call_.args, call_.command, "recursive", false);
        if (!recursive) return reject_text(call_, recursive.error());
        // Only a flat watch is offered; recursive true is refused even when decoding succeeds.
        if (*recursive) return reject_text(call_, "recursive watches are not offered");
        auto target = open_scoped(*path, OpenMode::metadata);
        if (!target) return;
        struct stat st {};
        if (::fstat(target->fd.get(), &st) != 0) return os_failure(*path);

        // A file is watched through its folder, for its own name only.
        std::string page_folder = *path;
        while (page_folder.size() > 1 && page_folder.back() == '/') page_folder.pop_back();
        // Trailing slashes are stripped, except for a lone "/", so "docs/" becomes "docs".
        const std::string page_file = page_folder;  // a file watch reports the page's own path
        std::optional<std::string> only_name;
        UniqueFd folder = std::move(target->fd);
        std::string real_folder = target->real_path;
        // A target that is not a folder moves the watch to its parent. only_name is the basename
        // of the real path, and each event is then reported under the page's own path as given.
        if (!S_ISDIR(st.st_mode)) {
            only_name = path_basename(target->real_path);
            auto parent_real = path_dirname(target->real_path);
            auto parent_page = path_dirname(page_folder);
            // If any of the three parts cannot be derived, the call is rejected with the
            // forbidden-path text.
            if (!only_name || !parent_real || !parent_page) {
                return reject_text(call_, forbidden_path_text(*path));
            }
            // The parent is opened through the scope too, so a parent outside the scope rejects
            // the call.
            auto parent = open_scoped(*parent_real, OpenMode::metadata);
            if (!parent) return;
            folder = std::move(parent->fd);
            real_folder = std::move(parent->real_path);
            page_folder = std::move(*parent_page);
        }

        auto handle = std::make_shared<WatchHandle>();
        // The id is reserved before the watcher exists because deliver captures it. Each failure
        // below closes it again, so no empty handle is left.
        const ResourceId id = add(handle);
        // The watcher names the folder by the descriptor the handle will hold, so it watches the
        // folder the scope opened. Event paths come back under this name, and deliver maps them to
        // page paths.
        const std::string named = "/proc/self/fd/" + std::to_string(folder.get());
        auto scope = shared_scope_;
        AppHandle app = call_.app;
        // deliver runs after this call has ended. It therefore captures copies and the shared
        // scope, and nothing that refers to call_ or this Commands object.
        auto deliver = [app, id, named, page_folder, page_file, real_folder, only_name,
                        scope](notify::Delivery delivery) {
            Json payload = Json::object();
            payload["rid"] = id;
            // A watcher error is emitted with the rid and its diagnostic text, and carries no kind
            // or paths.
            if (auto* error = std::get_if<notify::Error>(&delivery)) {
                payload["error"] = notify::diagnostic(*error);
                app.emit(kFsWatchEvent, payload);
                return;
            }
            const auto& event = std::get<notify::Event>(delivery);
            Json paths = Json::array();
            for (const auto& p : event.paths) {
                // Paths that are neither the named folder nor under it are skipped.
                if (p != named && !p.starts_with(named + "/")) continue;
                // rest is the part after "named/", and is empty for the folder itself. min keeps
                // substr from starting past the end when p equals named, which would throw.
                std::string rest = p.substr(std::min(p.size(), named.size() + 1));
                // A folder's own events pass; of its entries only those in the scope.
                const bool wanted = only_name
                                        ? rest == *only_name
                                        : rest.empty() || scope->admits(real_folder + "/" + rest);
                if (!wanted) continue;
                // Each path is mapped back to the page's form, so /proc names and real paths are
                // not emitted.
                const std::string shown = only_name      ? page_file
                                          : rest.empty() ? page_folder
                                                         : page_folder + "/" + rest;
                paths.push_back(utf8_lossy(shown));
            }
            // An event left with no wanted path is not emitted at all.
            if (paths.empty()) return;
            payload["kind"] = watch_kind_name(event.kind);
            payload["paths"] = std::move(paths);
            app.emit(kFsWatchEvent, payload);
        };
        auto watcher = notify::create_watcher(std::move(deliver));
        if (!watcher) {
            // Closing the reserved id drops the handle that was added before the watcher existed.
            resource_table(call_.app)->close(call_.webview_label, id);
            return reject_text(call_, watcher.error());
        }
        if (auto started = watcher->watch(named); !started) {
            resource_table(call_.app)->close(call_.webview_label, id);
            return reject_text(call_, started.error());
        }
        {
            // The handle keeps the folder descriptor open for as long as the watcher. The watcher
            // names the folder only through /proc/self/fd, so both are dropped together when the
            // resource closes.
            std::lock_guard lock(handle->mutex);
            handle->folder = std::move(folder);
            handle->watcher = std::move(*watcher);
        }
        resolve(call_, Json(id));
    }

    void unwatch() {
        auto id = rid_arg();
        if (!id) return;
        // An id is closed only if get<WatchHandle> finds it for this web view. Otherwise the call
        // is rejected with kResourceNotFound.
        if (!resource_table(call_.app)->get<WatchHandle>(call_.webview_label, *id) ||
            !resource_table(call_.app)->close(call_.webview_label, *id)) {
            return reject_text(call_, kResourceNotFound);
        }
        resolve(call_, Json(nullptr));
    }

    std::shared_ptr<const FsScope> shared_scope_;
    const FsScope& scope_;
    PageCall& call_;
};

// These are the names handle admits. An unlisted command returns false and leaves the call
// untouched, so the bridge rejects it.
constexpr std::string_view kCommands[] = {"exists",
                                          "fstat",
                                          "lstat",
                                          "open",
                                          "read",
                                          "read_dir",
                                          "read_file",
                                          "read_text_file",
                                          "read_text_file_lines",
                                          "read_text_file_lines_next",
                                          "seek",
                                          "stat",
                                          "unwatch",
                                          "watch"};

}  // namespace

FsPlugin::FsPlugin(std::shared_ptr<const FsScope> scope) : scope_(std::move(scope)) {}

Result<void> FsPlugin::setup(const AppHandle& app) {
    // The resource table is reached once during setup, on the main thread before any page loads,
    // and the result is discarded.
    static_cast<void>(resource_table(app));
    return {};
}

bool FsPlugin::handle(std::string_view command, PageCall& call) {
    bool known = false;
    // A linear scan over the fourteen names; the first match makes known true.
    for (auto c : kCommands) known = known || c == command;
    if (!known) return false;
    // Commands lives only for this call and holds the call by reference.
    Commands(scope_, call).run(command);
    return true;
}

}  // namespace platform::plugins
