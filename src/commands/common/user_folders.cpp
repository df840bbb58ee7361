#include "src/commands/common/user_folders.hpp"

#include "src/commands/common/changed_file.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/steam.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// XDG_DOCUMENTS_DIR of user-dirs.dirs, which the user may change at any time.
std::optional<std::string> xdg_documents_folder(const std::string& home) {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else {
        config = join_path(home, ".config");
    }
    // Never destroyed: a task may still look up while the process exits.
    static auto* const user_dirs = new ChangedFile<std::optional<std::string>>();
    auto documents =
        user_dirs->get(join_path(config, "user-dirs.dirs"), home,
                       [&](std::string_view text) { return documents_in(text, home); });
    return documents ? std::move(*documents) : std::nullopt;
}

std::optional<std::string> documents_folder(const std::string& home) {
    if (auto steam = steam_documents_folder(home)) return steam;
    return xdg_documents_folder(home);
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
