#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"
#include "src/commands/common/paths.hpp"
#include "src/commands/common/regular_file.hpp"
#include "src/commands/common/user_folders.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

using namespace agent;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

TEST(OsError, FormatsMessageAndNumber) {
    EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Paths, IbtExtensionAndFileName) {
    struct Case {
        const char* path;
        bool ibt;
        const char* name;  // nullptr: no file name
    };
    const Case cases[] = {
        {"/d/a.ibt", true, "a.ibt"},
        {"a.ibt", true, "a.ibt"},
        {"/d/A.IBT", false, "A.IBT"},
        {"/d/a.Ibt", false, "a.Ibt"},
        {"/d/a.ibt.tmp", false, "a.ibt.tmp"},
        {"/d/.ibt", false, ".ibt"},
        {"/d/..ibt", true, "..ibt"},
        {"/d/a.ibt.", false, "a.ibt."},
        {"/d/ibt", false, "ibt"},
        {"/d/x.y.ibt", true, "x.y.ibt"},
        {"/d/a.ibt/", true, "a.ibt"},
        {"/d/a.ibt/.", true, "a.ibt"},
        {"/d/a.ibt//", true, "a.ibt"},
        {"/d/..", false, nullptr},
        {"/", false, nullptr},
        {"", false, nullptr},
        {".", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(has_ibt_extension(c.path), c.ibt);
        const auto name = file_name(c.path);
        if (c.name == nullptr) {
            EXPECT_FALSE(name.has_value());
        } else {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.name);
        }
    }
}

TEST(Paths, FileNameFallbackAndPathText) {
    EXPECT_EQ(file_name_or_fallback("/d/run.ibt"), "run.ibt");
    EXPECT_EQ(file_name_or_fallback("/"), "session.ibt");
    EXPECT_EQ(file_name_or_fallback("/d/.."), "session.ibt");
    EXPECT_EQ(file_name_or_fallback("/d/r\xFFn.ibt"), "session.ibt");
    EXPECT_EQ(file_name_or_fallback("/d/\xC3\xA9t\xC3\xA9.ibt"), "\xC3\xA9t\xC3\xA9.ibt");
    EXPECT_EQ(path_text("/d/r\xFFn.ibt"), "/d/r\xEF\xBF\xBDn.ibt");
    // A truncated sequence is one replacement; a lone continuation byte is one too.
    EXPECT_EQ(path_text("a\xE2\x82"
                        "b\x80"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_FALSE(platform::is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_TRUE(platform::is_valid_utf8("\xF0\x9F\x8F\x81"));
}

TEST(Paths, JoinAndExistence) {
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(join_path("", "b"), "b");
    TempDir dir;
    EXPECT_TRUE(path_exists(dir.path()));
    EXPECT_FALSE(path_exists(dir / "missing"));
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_FALSE(path_exists(dir / "dangling"));
    EXPECT_FALSE(path_exists(dir.path() + std::string(1, '\0') + "junk"));
}

class UserFoldersTest : public ::testing::Test {
  protected:
    TempDir home;
    TempDir config;
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", config.path().c_str()};
};

TEST_F(UserFoldersTest, DocumentsFromUserDirs) {
    write_file(config / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n");
    auto folders = lookup_user_folders();
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->profile, home.path());
    EXPECT_EQ(folders->documents, home.path() + "/My Docs");
    EXPECT_EQ(telemetry_dir_candidate(), home.path() + "/My Docs/iRacing/telemetry");

    write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/docs");

    // Escaped characters, a quote among them, are part of the value.
    write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\\\"Q\\\" \\$x\\\\\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, home.path() + "/\"Q\" $x\\");
}

// The file is re-read whenever it changed since the last lookup, even to the same length.
TEST_F(UserFoldersTest, SeesEveryChangeOfTheFile) {
    const std::string file = config / "user-dirs.dirs";
    write_file(file, "XDG_DOCUMENTS_DIR=\"/srv/aaaa\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/aaaa");
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/aaaa");

    // Same length, same inode: only the times tell.
    write_file(file, "XDG_DOCUMENTS_DIR=\"/srv/bbbb\"\n");
    const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/bbbb");

    // Replaced by another file, as an editor saves, with the old times copied over.
    const std::string fresh = config / "fresh";
    write_file(fresh, "XDG_DOCUMENTS_DIR=\"/srv/cccc\"\n");
    ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), later, 0), 0);
    ASSERT_EQ(::rename(fresh.c_str(), file.c_str()), 0);
    EXPECT_EQ(lookup_user_folders()->documents, "/srv/cccc");

    std::filesystem::remove(file);
    EXPECT_EQ(lookup_user_folders()->documents, std::nullopt);
}

TEST_F(UserFoldersTest, NoDocumentsWhenFileMissingOrUnset) {
    auto folders = lookup_user_folders();
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->documents, std::nullopt);
    EXPECT_EQ(telemetry_dir_candidate(), "./iRacing/telemetry");

    write_file(config / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, std::nullopt);
}

TEST_F(UserFoldersTest, DefaultConfigFolderUnderHome) {
    ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    std::filesystem::create_directory(home / ".config");
    write_file(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    EXPECT_EQ(lookup_user_folders()->documents, home.path() + "/Documents");
}

TEST(RegularFile, OpensRegularFilesOnlyAndNeverWaits) {
    namespace fs = std::filesystem;
    TempDir dir;
    write_file(dir / "file", "abc");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    socket_path.copy(addr.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const char* name : {"file", "folder", "fifo"}) {
        fs::create_symlink(name, dir / (std::string("link-to-") + name));
    }
    fs::create_symlink("/dev/zero", dir / "link-to-zero");

    const std::string directory = "Is a directory (os error 21)";
    const std::string refused = "Invalid argument (os error 22)";
    const std::pair<std::string, std::string> cases[] = {
        {dir / "file", "abc"},
        {dir / "link-to-file", "abc"},
        {dir / "folder", directory},
        {dir / "link-to-folder", directory},
        {dir / "fifo", refused},  // no writer: a blocking open would wait for one
        {dir / "link-to-fifo", refused},
        {"/dev/null", refused},
        {dir / "link-to-zero", refused},  // a read would never end
        {socket_path, "No such device or address (os error 6)"},
        {dir / "missing", "No such file or directory (os error 2)"},
    };
    std::string expected;
    for (const auto& [path, answer] : cases) expected += path + ": " + answer + "\n";

    // An alarm ends the child, so an open that waits fails the test instead of hanging it.
    const std::string out = test_support::in_child(
        [&] {
            std::string lines;
            for (const auto& c : cases) {
                auto file = open_regular_file(c.first);
                lines += c.first + ": ";
                if (!file) {
                    lines += file.error() + "\n";
                    continue;
                }
                // Reads of the regular file it gives wait as reads of any file do.
                if ((::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK) != 0)
                    lines += "<non-blocking> ";
                char buffer[16];
                const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
                lines += std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
            }
            return lines;
        },
        {.deadline_seconds = 60});
    ::close(listener);
    EXPECT_EQ(out, expected);
}
