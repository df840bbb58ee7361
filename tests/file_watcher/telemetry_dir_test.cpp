#include "platform/dialog/dialog.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/scripted_dialogs.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace agent;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace

TEST(TelemetryDir, DocumentsFolderOrTheCurrentFolder) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", (home / "cfg").c_str());
    make_dirs(home / "cfg");
    make_dirs(home / "cwd");
    watcher_test::ScopedCwd cwd(home / "cwd");

    // No user-dirs file: no Documents folder, so the base is ".".
    EXPECT_EQ(get_telemetry_dir(), std::nullopt);
    make_dirs(home / "cwd/iRacing/telemetry");
    EXPECT_EQ(get_telemetry_dir(), "./iRacing/telemetry");

    const struct {
        const char* setting;
        std::string expected;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home / "Docs/iRacing/telemetry"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n", home / "Docs/iRacing/telemetry"},
    };
    for (const auto& c : cases) {
        write_file(home / "cfg/user-dirs.dirs", c.setting);
        std::filesystem::remove_all(home / "Docs");
        EXPECT_EQ(get_telemetry_dir(), std::nullopt) << c.setting;  // "." is not used then
        make_dirs(home / "Docs/iRacing/telemetry");
        EXPECT_EQ(get_telemetry_dir(), c.expected) << c.setting;
    }
    // A file named telemetry counts as well.
    std::filesystem::remove_all(home / "Docs/iRacing/telemetry");
    write_file(home / "Docs/iRacing/telemetry", "");
    EXPECT_EQ(get_telemetry_dir(), home / "Docs/iRacing/telemetry");
}

TEST(TelemetryDir, PickStartsInTheDefaultFolderOrTheCurrentOne) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv config_env("XDG_CONFIG_HOME", (home / "cfg").c_str());
    make_dirs(home / "cfg");
    write_file(home / "cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    auto [app, emitter] = test_support::make_recording_app();
    auto dialogs = std::make_shared<test_support::ScriptedDialogs>();
    app.manage<platform::DialogFacility>(dialogs);

    EXPECT_EQ(*pick_telemetry_dir(app), std::nullopt);
    make_dirs(home / "Docs/iRacing/telemetry");
    EXPECT_EQ(*pick_telemetry_dir(app), std::nullopt);
    const auto requests = dialogs->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].starting_folder, ".");
    EXPECT_EQ(requests[1].starting_folder, home / "Docs/iRacing/telemetry");
}
