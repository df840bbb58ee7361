#include "src/commands/common/user_folders.hpp"

#include "src/commands/common/paths.hpp"
#include "src/commands/common/regular_file.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace agent {
namespace {

std::optional<std::string> profile_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    // The size hint is no upper bound: a long entry needs a larger buffer.
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

// The whole open file; none when it cannot be read.
std::optional<std::string> read_whole(const RegularFile& file) {
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path.
std::optional<std::string> documents_value(std::string_view line, const std::string& home) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    std::string out;
    if (line.starts_with("$HOME")) {
        out = home;
        line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    // The file escapes '"', '\\', '`' and '$' with a backslash; the first bare '"' ends the value.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') return out;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    return std::nullopt;
}

std::optional<std::string> documents_in(std::string_view text, const std::string& home) {
    std::optional<std::string> documents;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (auto value = documents_value(text.substr(0, end), home)) documents = std::move(value);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return documents;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The last file read, with the state it had when it was read. The user may change the file at
// any time, so every lookup compares its state; a page asking for the folder on every call
// then costs one stat of it, not an open and a read.
struct ReadUserDirs {
    std::string path;
    std::string home;
    struct stat info {};
    std::optional<std::string> documents;
};

std::optional<std::string> documents_folder(const std::string& home) {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else {
        config = join_path(home, ".config");
    }
    const std::string path = join_path(config, "user-dirs.dirs");
    // Never destroyed: a task may still look up while the process exits.
    static auto* const cache = new std::pair<std::mutex, std::optional<ReadUserDirs>>();
    auto& [lock, last] = *cache;

    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return std::nullopt;
    {
        const std::scoped_lock held(lock);
        if (last && last->path == path && last->home == home && same_file_state(last->info, now))
            return last->documents;
    }
    auto file = open_regular_file(path);
    if (!file) return std::nullopt;
    // Read with plain system calls: a stream and its locale cost more than the rest.
    const auto text = read_whole(*file);
    if (!text) return std::nullopt;
    auto documents = documents_in(*text, home);
    // Kept with the state seen on the open file: a change after it shows as another state.
    const std::scoped_lock held(lock);
    last = ReadUserDirs{path, home, file->info, documents};
    return documents;
}

}  // namespace

std::optional<UserFolders> lookup_user_folders() {
    auto profile = profile_folder();
    if (!profile) return std::nullopt;
    UserFolders folders{*profile, documents_folder(*profile)};
    return folders;
}

std::optional<std::string> telemetry_dir_candidate() {
    const auto folders = lookup_user_folders();
    if (!folders) return std::nullopt;
    const std::string documents = folders->documents.value_or(".");
    return join_path(join_path(documents, "iRacing"), "telemetry");
}

}  // namespace agent
