// The path helpers and the folder look-ups.
#include "platform/plugins/path/folders.hpp"
#include "platform/plugins/path/path_plugin.hpp"
#include "tests/plugins/call_rig.hpp"
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace plugin_tests {
namespace {

using platform::Json;

TEST(PathLexical, NormalizeJoinAndTheParts) {
    using platform::plugins::normalize_path;
    // The normalisation is lexical only. ".." above the root is dropped for an absolute path but
    // kept for a relative one, an empty path becomes ".", and percent escapes are plain
    // characters.
    const std::vector<std::pair<std::string, std::string>> normal = {
        {"/a//b/./c/", "/a/b/c"},
        {"/a/../../b", "/b"},
        {"a/../../b", "../b"},
        {"", "."},
        {"./", "."},
        {"/", "/"},
        {"//", "/"},
        {"a/b/..", "a"},
        {"/%2e%2e/x", "/%2e%2e/x"},
    };
    for (const auto& [in, out] : normal) EXPECT_EQ(normalize_path(in), out) << in;
    // The parts are joined and normalised. A later absolute part replaces everything before it,
    // and empty parts add nothing.
    EXPECT_EQ(platform::plugins::join_paths({"/a", "b/../c", "d"}), "/a/c/d");
    EXPECT_EQ(platform::plugins::join_paths({"/a", "/etc", "x"}), "/etc/x");
    EXPECT_EQ(platform::plugins::join_paths({"a", "", "b"}), "a/b");

    struct Parts {
        std::string path;
        // std::nullopt means the helper has no answer for that path.
        std::optional<std::string> base, dir, ext;
    };
    // A trailing slash is ignored. A leading dot does not start an extension, so ".bashrc" has
    // none. "x/.." is split as written, not resolved, so its dirname is "x" while it has no
    // basename.
    const std::vector<Parts> parts = {
        {"/home/u/a.tar.gz", "a.tar.gz", "/home/u", "gz"},
        {"/home/u/dir/", "dir", "/home/u", std::nullopt},
        {"/a", "a", "/", std::nullopt},
        {"a", "a", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {".bashrc", ".bashrc", std::nullopt, std::nullopt},
        {"x/..", std::nullopt, "x", std::nullopt},
        {"/a//b.ibt", "b.ibt", "/a", "ibt"},
    };
    for (const auto& p : parts) {
        EXPECT_EQ(platform::plugins::path_basename(p.path), p.base) << p.path;
        EXPECT_EQ(platform::plugins::path_dirname(p.path), p.dir) << p.path;
        EXPECT_EQ(platform::plugins::path_extname(p.path), p.ext) << p.path;
    }
}

TEST(PathCommands, AnswerTextsAndRefuseWhatHasNoAnswer) {
    platform::plugins::PathPlugin plugin("example.test.app");
    CallRig rig;
    struct Case {
        std::string command;
        Json args;
        bool resolved;
        Json value;
    };
    // Failures come back unresolved, with the message as the value. The ext argument is stripped
    // only when something would remain, so "/a/.txt" keeps ".txt".
    const std::vector<Case> cases = {
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, true, "b"},
        {"basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, true, ".txt"},
        {"basename", {{"path", "/"}}, false, "Couldn't get the basename"},
        {"dirname", {{"path", "/a/b"}}, true, "/a"},
        {"dirname", {{"path", "b"}}, false, "Couldn't get the parent directory"},
        {"extname", {{"path", "/a/b.tar.gz"}}, true, "gz"},
        {"extname", {{"path", "/a/b"}}, false, "Couldn't get the extension of the file"},
        {"is_absolute", {{"path", "/a"}}, true, true},
        {"is_absolute", {{"path", "a"}}, true, false},
        {"normalize", {{"path", "/a/./b/../c"}}, true, "/a/c"},
        {"join", {{"paths", {"/a", "b", "../c"}}}, true, "/a/c"},
        {"join",
         {{"paths", "/a"}},
         false,
         "invalid args `paths` for command `plugin:path|join`: expected an array"},
        {"resolve_directory",
         {{"directory", "nowhere"}},
         false,
         "invalid args `directory` for command `plugin:path|resolve_directory`: unknown folder "
         "`nowhere`"},
    };
    for (const auto& c : cases) {
        const auto outcome = rig.call(plugin, c.command, c.args);
        ASSERT_TRUE(outcome) << c.command;
        EXPECT_EQ(outcome->resolved, c.resolved) << c.command << " " << c.args.dump();
        EXPECT_EQ(outcome->value, c.value) << c.command << " " << c.args.dump();
    }
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Relative parts resolve against the process's working folder: cwd, then x, then ../y gives
    // cwd/y.
    EXPECT_EQ(rig.call(plugin, "resolve", Json{{"paths", {"x", "../y"}}})->value,
              Json(platform::plugins::join_paths({cwd, "y"})));
    // The plugin takes no "cwd" command.
    EXPECT_FALSE(rig.call(plugin, "cwd").has_value());
}

TEST(PathFolders, FollowTheBaseDirectoryAndUserDirsConventions) {
    test_support::TempDir dir;
    const std::string home = dir / "home";
    const std::string config = dir / "conf";
    std::filesystem::create_directories(config);
    // The user-dirs file is set up so that $HOME is expanded, a trailing slash is dropped and a
    // relative value is not taken as a path. Downloads are not listed at all.
    test_support::write_file(config + "/user-dirs.dirs",
                             "# written by xdg-user-dirs-update\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                             "XDG_MUSIC_DIR=\"/srv/music/\"\n"
                             "XDG_VIDEOS_DIR=\"relative\"\n");
    test_support::ScopedEnv h("HOME", home.c_str());
    test_support::ScopedEnv c("XDG_CONFIG_HOME", config.c_str());
    // A relative XDG_DATA_HOME is ignored like an unset one, so data falls back to
    // $HOME/.local/share. XDG_STATE_HOME is unset, so it falls back to $HOME/.local/state. The
    // absolute cache folder is used as given.
    test_support::ScopedEnv d("XDG_DATA_HOME", "relative/ignored");
    test_support::ScopedEnv s("XDG_STATE_HOME", nullptr);
    test_support::ScopedEnv r("XDG_RUNTIME_DIR", nullptr);
    test_support::ScopedEnv ca("XDG_CACHE_HOME", "/var/cache/u");

    platform::plugins::PathPlugin plugin("example.test.app");
    CallRig rig;
    // The app* folders add the identifier, and applog adds /logs below it. Folders with no answer
    // reply "unknown path" unresolved.
    const std::vector<std::pair<std::string, std::optional<std::string>>> folders = {
        {"home", home},
        {"config", config},
        {"appconfig", config + "/example.test.app"},
        {"data", home + "/.local/share"},
        {"appdata", home + "/.local/share/example.test.app"},
        {"localdata", home + "/.local/share"},
        {"cache", "/var/cache/u"},
        {"appcache", "/var/cache/u/example.test.app"},
        {"log", home + "/.local/state"},
        {"applog", home + "/.local/state/example.test.app/logs"},
        {"font", home + "/.local/share/fonts"},
        {"exe", home + "/.local/bin"},
        {"document", home + "/Docs"},
        {"audio", "/srv/music"},
        {"video", std::nullopt},     // not a path
        {"download", std::nullopt},  // not set
        {"runtime", std::nullopt},   // no fallback
    };
    for (const auto& [name, expected] : folders) {
        const auto outcome = rig.call(plugin, "resolve_directory", Json{{"directory", name}});
        if (expected) {
            EXPECT_EQ(outcome->value, Json(*expected)) << name;
        } else {
            EXPECT_EQ(outcome->value, Json("unknown path")) << name;
            EXPECT_FALSE(outcome->resolved) << name;
        }
    }
    EXPECT_EQ(rig.call(plugin, "resolve_directory",
                       Json{{"directory", "document"}, {"path", "iRacing/telemetry"}})
                  ->value,
              Json(home + "/Docs/iRacing/telemetry"));
    // A path argument that leaves the folder, here an absolute one, is refused.
    EXPECT_FALSE(
        rig.call(plugin, "resolve_directory", Json{{"directory", "home"}, {"path", "/etc"}})
            ->resolved);
    // Only some names are traced above; this pins the total count of folder names.
    EXPECT_EQ(platform::plugins::folder_names().size(), 24u);
}

// The runtime folder counts only as the user's own private folder, as the base-directory
// convention asks; anything else is as if the variable were unset.
TEST(PathFolders, TheRuntimeFolderOnlyWhenItIsTheUsersOwnAndPrivate) {
    test_support::TempDir dir;
    const std::string own = dir / "own";
    std::filesystem::create_directory(own);
    ::chmod(own.c_str(), 0700);
    const std::string open_folder = dir / "open";
    std::filesystem::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0755);
    const std::string foreign = dir / "foreign";
    std::filesystem::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    // Giving the folder to uid 65534 needs the right to change owners; without that right the test
    // stops here.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::string link = dir / "link";
    // The link leads to a folder that would qualify, yet it is refused, so the folder itself must
    // be a real directory and not a link.
    std::filesystem::create_directory_symlink(own, link);
    test_support::write_file(dir / "file", "");
    ::chmod((dir / "file").c_str(), 0700);

    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {own, own},           {open_folder, std::nullopt},  {foreign, std::nullopt},
        {link, std::nullopt}, {dir / "file", std::nullopt}, {dir / "missing", std::nullopt},
    };
    platform::plugins::PathPlugin plugin("example.test.app");
    CallRig rig;
    for (const auto& [runtime, expected] : cases) {
        test_support::ScopedEnv r("XDG_RUNTIME_DIR", runtime.c_str());
        const auto outcome = rig.call(plugin, "resolve_directory", Json{{"directory", "runtime"}});
        // Each scoped variable is restored after its case, so every case is judged alone.
        EXPECT_EQ(outcome->value, expected ? Json(*expected) : Json("unknown path")) << runtime;
    }
}

}  // namespace
}  // namespace plugin_tests
