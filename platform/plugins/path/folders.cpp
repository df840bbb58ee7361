/*
 * Resolves named folders to absolute paths in the XDG manner. An environment variable counts only
 * when it holds an absolute path; otherwise a default below the home folder is used, and home
 * comes from HOME or the password entry of the effective user. folder_names maps the names pages
 * use to Folder values, and folder_path picks a base per folder, adding the identifier for the app
 * folders. Music, desktop and the like are read from user-dirs.dirs in the config folder through
 * user_dirs_value. Every failure comes back as "unknown path".
 */
#include "platform/plugins/path/folders.hpp"

#include "platform/base/private_folders.hpp"

#include <pwd.h>
#include <unistd.h>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::plugins {
namespace {

// An empty or relative value counts as unset, so XDG_CONFIG_HOME=conf falls back to the default.
std::optional<std::string> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

Unexpected<std::string> unknown_path() { return fail("unknown path"); }

// Example: with XDG_CACHE_HOME unset and home "/home/u", ("XDG_CACHE_HOME", ".cache") gives
// "/home/u/.cache"; a home failure is passed on as is.
Result<std::string> base_or(const char* variable, std::string_view below_home) {
    if (auto set = absolute_env(variable)) return *set;
    auto home = home_folder();
    if (!home) return home;
    return *home + "/" + std::string(below_home);
}

// A missing file and a key the file does not set give "unknown path"; no default folder is put in
// their place.
Result<std::string> user_dir(std::string_view key) {
    auto home = home_folder();
    if (!home) return home;
    auto config = base_or("XDG_CONFIG_HOME", ".config");
    if (!config) return config;
    std::ifstream in(*config + "/user-dirs.dirs");
    if (!in) return unknown_path();
    std::stringstream text;
    text << in.rdbuf();
    auto value = user_dirs_value(text.str(), key, *home);
    if (!value) return unknown_path();
    return *value;
}

Result<std::string> program_folder() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminator, so the string is built from n, the byte count it returns.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return unknown_path();
    std::string exe(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = exe.find_last_of('/');
    if (slash == std::string::npos) return unknown_path();
    // Example: "/usr/bin/app" gives "/usr/bin", and "/app" gives "/" rather than an empty string.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string below(const std::string& base, std::string_view name) {
    return base + "/" + std::string(name);
}

}  // namespace

Result<std::string> home_folder() {
    if (auto home = absolute_env("HOME")) return *home;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir);
    }
    return unknown_path();
}

Result<std::string> state_home() { return base_or("XDG_STATE_HOME", ".local/state"); }

// Built once, on the first call. "public" and "template" are the page names of public_share and
// template_dir.
const std::vector<FolderName>& folder_names() {
    static const std::vector<FolderName> names = {
        {Folder::appcache, "appcache"},
        {Folder::appconfig, "appconfig"},
        {Folder::appdata, "appdata"},
        {Folder::applocaldata, "applocaldata"},
        {Folder::applog, "applog"},
        {Folder::audio, "audio"},
        {Folder::cache, "cache"},
        {Folder::config, "config"},
        {Folder::data, "data"},
        {Folder::desktop, "desktop"},
        {Folder::document, "document"},
        {Folder::download, "download"},
        {Folder::exe, "exe"},
        {Folder::font, "font"},
        {Folder::home, "home"},
        {Folder::localdata, "localdata"},
        {Folder::log, "log"},
        {Folder::picture, "picture"},
        {Folder::public_share, "public"},
        {Folder::resource, "resource"},
        {Folder::runtime, "runtime"},
        {Folder::temp, "temp"},
        {Folder::template_dir, "template"},
        {Folder::video, "video"},
    };
    return names;
}

std::optional<Folder> folder_by_name(std::string_view name) {
    for (const auto& entry : folder_names()) {
        if (entry.name == name) return entry.folder;
    }
    return std::nullopt;
}

// Only the app folders use identifier. Example: appconfig with config "/home/u/.config" and
// identifier "org.x" gives "/home/u/.config/org.x".
Result<std::string> folder_path(Folder folder, std::string_view identifier) {
    const std::string id(identifier);
    auto app_below = [&](Result<std::string> base) -> Result<std::string> {
        if (!base) return base;
        return below(*base, id);
    };
    switch (folder) {
        case Folder::home:
            return home_folder();
        case Folder::config:
            return base_or("XDG_CONFIG_HOME", ".config");
        case Folder::data:
        // data and localdata give the same path, as appdata and applocaldata do below.
        case Folder::localdata:
            return base_or("XDG_DATA_HOME", ".local/share");
        case Folder::cache:
            return base_or("XDG_CACHE_HOME", ".cache");
        case Folder::log:
            return state_home();
        case Folder::runtime:
            if (auto set = user_runtime_folder()) return *set;
            return unknown_path();
        case Folder::temp:
            if (auto set = absolute_env("TMPDIR")) return *set;
            return std::string("/tmp");
        case Folder::exe:
            return base_or("XDG_BIN_HOME", ".local/bin");
        case Folder::font: {
            auto data = base_or("XDG_DATA_HOME", ".local/share");
            if (!data) return data;
            return below(*data, "fonts");
        }
        case Folder::resource:
            return program_folder();
        case Folder::appconfig:
            return app_below(base_or("XDG_CONFIG_HOME", ".config"));
        case Folder::appdata:
        case Folder::applocaldata:
            return app_below(base_or("XDG_DATA_HOME", ".local/share"));
        case Folder::appcache:
            return app_below(base_or("XDG_CACHE_HOME", ".cache"));
        // Example: state "/home/u/.local/state" and identifier "org.x" give
        // "/home/u/.local/state/org.x/logs".
        case Folder::applog: {
            auto state = state_home();
            if (!state) return state;
            return *state + "/" + id + "/logs";
        }
        case Folder::audio:
            return user_dir("XDG_MUSIC_DIR");
        case Folder::desktop:
            return user_dir("XDG_DESKTOP_DIR");
        case Folder::document:
            return user_dir("XDG_DOCUMENTS_DIR");
        case Folder::download:
            return user_dir("XDG_DOWNLOAD_DIR");
        case Folder::picture:
            return user_dir("XDG_PICTURES_DIR");
        case Folder::public_share:
            return user_dir("XDG_PUBLICSHARE_DIR");
        case Folder::template_dir:
            return user_dir("XDG_TEMPLATES_DIR");
        case Folder::video:
            return user_dir("XDG_VIDEOS_DIR");
    }
    // A Folder value that no case matches ends here.
    return unknown_path();
}

// Lines of the form KEY="value", where value is "$HOME/..." or an absolute path; a line that
// sets the key again wins.
std::optional<std::string> user_dirs_value(std::string_view file_text, std::string_view key,
                                           std::string_view home) {
    std::optional<std::string> found;
    std::size_t start = 0;
    // The <= lets a last line without a newline be read; a trailing newline only adds one empty
    // line.
    while (start <= file_text.size()) {
        auto end = file_text.find('\n', start);
        if (end == std::string_view::npos) end = file_text.size();
        std::string_view line = file_text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        // The key must be followed at once by =", so a line for a longer key that starts with this
        // one does not match.
        if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"") continue;
        line.remove_prefix(key.size() + 2);
        // The value ends at the first quote; anything after it is ignored.
        const auto close = line.find('"');
        if (close == std::string_view::npos) continue;
        std::string_view value = line.substr(0, close);
        std::string path;
        if (value == "$HOME") {
            path = std::string(home);
        } else if (value.starts_with("$HOME/")) {
            // substr(5) keeps the slash: "$HOME/Music" with home "/home/u" gives "/home/u/Music".
            path = std::string(home) + std::string(value.substr(5));
        } else if (value.starts_with("/")) {
            path = std::string(value);
        } else {
            continue;
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // A later valid line overwrites an earlier one, but a later line with a relative value
        // leaves the earlier result.
        found = std::move(path);
    }
    return found;
}

}  // namespace platform::plugins
