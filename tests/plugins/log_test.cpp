// The platform log: records in the file of the application's log folder, rotated at 40,000
// bytes, a bounded number of old files, and a private folder.
#include "platform/plugins/log/log.hpp"
#include "tests/plugins/call_rig.hpp"
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>
#include <filesystem>

namespace plugin_tests {
namespace {

namespace fs = std::filesystem;

// Gives 0 when the file is missing or cannot be read, so the rotation loop's first reading, taken
// before anything has been written, compares as an empty file.
std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits (07777). A failed
// stat is reported as a non-fatal failure, and the zeroed struct then yields 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The log file is process-wide state. Closing it in the destructor stops records from one test
// reaching the next test's folder, and it happens before dir_ is destroyed and its folder removed.
class LogFile : public ::testing::Test {
  protected:
    ~LogFile() override { platform::close_log_file(); }
    test_support::TempDir dir_;
};

TEST_F(LogFile, ThePluginOpensTheStateFolderOfTheIdentifierPrivately) {
    const std::string state = dir_ / "state";
    test_support::ScopedEnv env("XDG_STATE_HOME", state.c_str());
    platform::LogPlugin plugin("example.test.app");
    CallRig rig;
    ASSERT_TRUE(plugin.setup(rig.app()));
    platform::log(platform::LogLevel::trace, "fs", "first record");
    const std::string folder = state + "/example.test.app/logs";
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(state + "/example.test.app"), 0700u);
    EXPECT_EQ(mode_of(folder + "/agent.log"), 0600u);
    const std::string text = test_support::read_file(folder + "/agent.log");
    EXPECT_NE(text.find("[fs][TRACE] first record\n"), std::string::npos) << text;
    // The plugin takes no "log" command from the page: the rig gives no outcome at all for it.
    EXPECT_FALSE(rig.call(plugin, "log", platform::Json{{"message", "x"}}).has_value());
}

TEST_F(LogFile, WithoutAStateHomeTheFolderIsBelowHome) {
    const std::string home = dir_ / "home";
    test_support::ScopedEnv h("HOME", home.c_str());
    // Unset, empty and relative values of XDG_STATE_HOME are all ignored alike, and each falls
    // back to $HOME/.local/state.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        test_support::ScopedEnv env("XDG_STATE_HOME", value);
        auto folder = platform::application_log_folder("id.x");
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, home + "/.local/state/id.x/logs");
    }
}

TEST_F(LogFile, FilesRotateBeforeTheyPass40000BytesAndOldOnesAreBounded) {
    platform::LogFileSettings settings;
    settings.folder = dir_ / "a/b/logs";
    ASSERT_EQ(settings.max_file_bytes, 40000u);
    ASSERT_TRUE(platform::open_log_file(settings));
    const std::string current = settings.folder + "/agent.log";
    const std::string message(990, 'm');  // with the stamp, target and level about 1 KB
    std::uintmax_t before = 0;
    bool rotated = false;
    // Each pass records the size just before a write. The first write that leaves the file smaller
    // is the one that rotated, so `before` then holds the size of the file that was set aside.
    for (int i = 0; i < 40 && !rotated; ++i) {
        before = size_of(current);
        platform::log(platform::LogLevel::info, "t", message);
        rotated = size_of(current) < before;
    }
    ASSERT_TRUE(rotated);
    const std::uintmax_t record = size_of(current);
    EXPECT_LE(before, 40000u);
    // Rotation happens before a write that would pass the limit, not after it. For example, a file
    // at 39,500 bytes plus a record of about 1,000 bytes is moved to .1 whole, and the record
    // starts the new file.
    EXPECT_GT(before + record, 40000u);  // one more record would have passed the limit
    EXPECT_EQ(size_of(settings.folder + "/agent.log.1"), before);

    // About 400 KB of records roll the file many times over. The folder must then hold only the
    // current file and kept_files old ones, each within the limit.
    for (int i = 0; i < 400; ++i) platform::log(platform::LogLevel::error, "t", message);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(settings.folder)) {
        ++files;
        EXPECT_LE(fs::file_size(entry.path()), 40000u) << entry.path();
    }
    EXPECT_EQ(files, 1 + settings.kept_files);
    // Folders created on the way to the log folder are private too, not only the last one.
    EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
    EXPECT_EQ(mode_of(settings.folder), 0700u);
}

TEST_F(LogFile, ARecordLargerThanTheLimitGetsAFileOfItsOwn) {
    platform::LogFileSettings settings;
    settings.folder = dir_ / "logs";
    ASSERT_TRUE(platform::open_log_file(settings));
    // The oversized record rotates "small" out to .1 and fills a fresh file alone. "after" then
    // rotates it again, so the big record sits in .1 and "small" has moved on to .2.
    platform::log(platform::LogLevel::warn, "t", "small");
    platform::log(platform::LogLevel::warn, "t", std::string(50000, 'x'));
    platform::log(platform::LogLevel::warn, "t", "after");
    EXPECT_GT(size_of(settings.folder + "/agent.log.1"), 50000u);
    EXPECT_NE(test_support::read_file(settings.folder + "/agent.log.2").find("small"),
              std::string::npos);
    EXPECT_NE(test_support::read_file(settings.folder + "/agent.log").find("after"),
              std::string::npos);
}

}  // namespace
}  // namespace plugin_tests
