#include "platform/base/private_folders.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/read_to_end.hpp"
#include "platform/base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX

struct Held {
    std::string path;
    std::optional<std::string> own_parent;
};

// Never destroyed: end_process may run while other threads still make or remove folders.
struct Registry {
    std::mutex mutex;
    std::vector<Held> held;
};
Registry& registry() {
    static auto* made = new Registry();
    return *made;
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // a link is removed, never followed
}

void remove_held(const Held& held) {
    remove_tree(held.path);
    if (held.own_parent) ::rmdir(held.own_parent->c_str());  // only once it is empty
}

template <class N>
bool parse_number(std::string_view text, N& out) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

struct ProcStat {
    std::uint64_t pid = 0;
    std::uint64_t start_time = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold spaces and parentheses;
// the start time is the 22nd field.
std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcStat out;
    if (!parse_number(text.substr(0, open), out.pid)) return std::nullopt;
    // Fields 3 to 21 come first, each after one space.
    std::string_view rest = text.substr(close + 1);
    for (int field = 3; field < 22; ++field) {
        const auto next = rest.find(' ', 1);
        if (rest.empty() || rest.front() != ' ' || next == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(next);
    }
    rest.remove_prefix(1);
    if (!parse_number(rest.substr(0, rest.find(' ')), out.start_time)) return std::nullopt;
    return out;
}

// The stat line of a process; errno ENOENT (or ESRCH) when there is none.
Result<ProcStat, int> read_proc_stat(const std::string& which) {
    UniqueFd fd(::open(("/proc/" + which + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return Unexpected<int>{errno};
    auto text = read_to_end<std::string>(fd.get(), 4096);
    if (!text) return Unexpected<int>{text.error()};
    auto parsed = parse_proc_stat(*text);
    if (!parsed) return Unexpected<int>{EINVAL};
    return *parsed;
}

FolderOwner find_this_process() {
    FolderOwner out;
    out.pid = static_cast<std::uint64_t>(::getpid());
    const auto self = read_proc_stat("self");
    struct stat ns {};
    if (!self || self->pid != out.pid || ::stat("/proc/self/ns/pid", &ns) != 0) return out;
    out.start_time = self->start_time;
    out.pid_namespace = static_cast<std::uint64_t>(ns.st_ino);
    return out;
}

bool mkdtemp_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? std::string(tmp) : std::string("/tmp");
}

std::optional<std::string> user_runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return std::nullopt;
    struct stat info {};
    if (::lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0777) != 0700) {
        return std::nullopt;
    }
    return std::string(runtime);
}

const FolderOwner& this_process() {
    static const FolderOwner self = find_this_process();
    return self;
}

std::string folder_stem(std::string_view prefix, const FolderOwner& owner) {
    return std::string(prefix) + std::to_string(owner.pid_namespace) + "." +
           std::to_string(owner.pid) + "." + std::to_string(owner.start_time) + "-";
}

std::optional<FolderOwner> folder_owner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() < prefix.size() + kRandomPart + 1) {
        return std::nullopt;
    }
    const std::string_view random = name.substr(name.size() - kRandomPart);
    for (const char c : random) {
        if (!mkdtemp_character(c)) return std::nullopt;
    }
    std::string_view tag = name.substr(prefix.size(), name.size() - prefix.size() - kRandomPart);
    if (!tag.ends_with('-')) return std::nullopt;
    tag.remove_suffix(1);
    const auto first = tag.find('.');
    const auto second = first == std::string_view::npos ? first : tag.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    FolderOwner owner;
    if (!parse_number(tag.substr(0, first), owner.pid_namespace) ||
        !parse_number(tag.substr(first + 1, second - first - 1), owner.pid) ||
        !parse_number(tag.substr(second + 1), owner.start_time) || owner.pid == 0) {
        return std::nullopt;
    }
    return owner;
}

Result<void> make_missing_folders(const std::string& path, std::string_view what) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot create " + std::string(what) + part + ": " + last_os_error_text());
        }
    }
    return {};
}

Result<std::string> make_private_folder(const FolderPlace& place) {
    // Another process that removes its last folder may take an own parent away between the two
    // steps: then again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (place.own_parent && ::mkdir(place.parent.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot make " + place.parent + ": " + last_os_error_text());
        }
        std::string path =
            place.parent + "/" + folder_stem(place.prefix, this_process()) + "XXXXXX";
        // Held from the moment it exists, so that an exit on another thread cannot miss it.
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (::mkdtemp(path.data())) {  // mode 0700
            r.held.push_back(
                Held{path, place.own_parent ? std::optional(place.parent) : std::nullopt});
            return path;
        }
        if (errno != ENOENT || !place.own_parent) {
            return fail("cannot make a folder in " + place.parent + ": " + last_os_error_text());
        }
    }
    return fail("cannot make a folder in " + place.parent + ": it keeps going away");
}

void remove_private_folder(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.held.begin(); it != r.held.end(); ++it) {
        if (it->path != path) continue;
        remove_held(*it);
        r.held.erase(it);
        return;
    }
}

void end_process(int code) noexcept {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& held : r.held) remove_held(held);
        r.held.clear();
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

Result<FolderOwner, int> process_owner(std::uint64_t pid) {
    const FolderOwner& self = this_process();
    const auto stat = read_proc_stat(std::to_string(pid));
    if (!stat) return Unexpected<int>{stat.error() == ESRCH ? ENOENT : stat.error()};
    if (self.pid_namespace == 0 || stat->pid != pid) return Unexpected<int>{EINVAL};
    return FolderOwner{self.pid_namespace, pid, stat->start_time};
}

Liveness liveness(const FolderOwner& owner) {
    const std::uint64_t here = this_process().pid_namespace;
    if (here == 0 || owner.pid_namespace != here) return Liveness::unknown;
    const auto running = process_owner(owner.pid);
    if (!running) return running.error() == ENOENT ? Liveness::gone : Liveness::unknown;
    return *running == owner ? Liveness::running : Liveness::gone;
}

std::size_t remove_leftover_folders(const FolderPlace& place) {
    const FolderOwner& self = this_process();
    if (self.pid_namespace == 0) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(place.parent.c_str()), ::closedir);
    if (!dir) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const auto owner = folder_owner(name, place.prefix);
        if (!owner || *owner == self) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
            (info.st_mode & 07777) != 0700) {
            continue;
        }
        if (liveness(*owner) != Liveness::gone) continue;
        remove_tree(place.parent + "/" + name);
        ++removed;
    }
    dir.reset();
    if (place.own_parent) ::rmdir(place.parent.c_str());
    return removed;
}

}  // namespace platform
