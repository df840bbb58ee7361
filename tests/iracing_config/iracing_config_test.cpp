#include "src/commands/iracing_config/iracing_config.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace agent;
using test_support::in_child;
using test_support::read_all;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoUserDirs = "Could not find user directories";
constexpr const char* kNoDocuments = "Could not find Documents folder";
constexpr const char* kCheckNotFound = "iRacing app.ini not found. Is iRacing installed?";
constexpr const char* kSwitchNotFound = "iRacing app.ini not found.";
constexpr const char* kKeyNotFound = "IrsdkLog key not found in [irsdk] section of app.ini";
constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
constexpr uid_t kNobody = 65534;

std::string describe(const Result<bool>& r) { return r ? (*r ? "true" : "false") : r.error(); }
std::string describe(const Result<void>& r) { return r ? "null" : r.error(); }
std::string describe(const Result<std::string>& r) { return r ? *r : r.error(); }

// What a file is: replacing it, even with the same bytes, changes the inode.
struct Snapshot {
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << s.bytes.size() << " bytes, inode " << s.inode << ", mode " << std::oct << s.mode
        << std::dec;
}

Snapshot snapshot(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    return {read_file(path), st.st_ino, st.st_mode & 07777};
}

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// Drops to uid (and the same gid) inside a child; empty on success, else why not.
std::string become(uid_t uid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        return "skip: cannot change to user " + std::to_string(uid) + ": " + std::strerror(errno) +
               " (running as root without CAP_SETUID)";
    }
    return "";
}

void chown_tree(const std::string& root, uid_t uid) {
    if (::lchown(root.c_str(), uid, uid) != 0) throw std::runtime_error("chown " + root);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (::lchown(e.path().c_str(), uid, uid) != 0) throw std::runtime_error("chown");
    }
}

class IracingConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder);
        fs::create_directories(config);
        write_file(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    }

    TempDir root;
    const std::string home = root / "home";
    const std::string config = root / "config";
    const std::string folder = home + "/Documents/iRacing";
    const std::string ini = folder + "/app.ini";
    const std::string bak = ini + ".bak";
    ScopedEnv home_env{"HOME", home.c_str()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", config.c_str()};
};

}  // namespace

TEST_F(IracingConfigTest, PathFromDocumentsFolder) {
    EXPECT_EQ(app_ini_path().value_or(""), home + "/Documents/iRacing/app.ini");

    // No Documents folder: the file does not set it, or there is no file at all.
    for (const char* dirs : {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""}) {
        SCOPED_TRACE(dirs);
        if (*dirs != '\0') {
            write_file(config + "/user-dirs.dirs", dirs);
        } else {
            fs::remove(config + "/user-dirs.dirs");
        }
        write_file(ini, "[irsdk]\nIrsdkLog=0\n");
        EXPECT_EQ(app_ini_path().error(), kNoDocuments);
        EXPECT_EQ(describe(check_iracing_telemetry()), kNoDocuments);
        EXPECT_EQ(describe(enable_iracing_telemetry()), kNoDocuments);
        EXPECT_EQ(entries(folder), std::set<std::string>{"app.ini"});
    }
}

TEST_F(IracingConfigTest, NoUserDirectories) {
    // Neither $HOME nor a passwd entry: only a user without one can show it.
    constexpr uid_t kNoEntry = 2999999;
    // With no home there are no Steam roots either, not even relative to the current folder.
    const std::string relative = root / "cwd";
    const std::string prefix = relative +
                               "/.local/share/Steam/steamapps/compatdata/266410/pfx/drive_c/users/"
                               "steamuser/Documents/iRacing";
    fs::create_directories(prefix);
    write_file(prefix + "/app.ini", "[irsdk]\nIrsdkLog=0\n");
    fs::permissions(root.path(), fs::perms(0755));
    chown_tree(relative, kNoEntry);
    const std::string out = in_child([&]() -> std::string {
        ::unsetenv("HOME");
        if (::chdir(relative.c_str()) != 0) return "<chdir failed>";
        if (::getpwuid(::getuid()) != nullptr) {
            if (::geteuid() != 0) return "skip: needs root to run as a user without passwd entry";
            if (auto why = become(kNoEntry); !why.empty()) return why;
            if (::getpwuid(kNoEntry) != nullptr) return "skip: the test user has a passwd entry";
        }
        return describe(app_ini_path()) + "\n" + describe(check_iracing_telemetry()) + "\n" +
               describe(enable_iracing_telemetry());
    });
    if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);
    EXPECT_EQ(out, std::string(kNoUserDirs) + "\n" + kNoUserDirs + "\n" + kNoUserDirs);
}

TEST_F(IracingConfigTest, AppIniMissing) {
    EXPECT_EQ(describe(check_iracing_telemetry()), kCheckNotFound);
    EXPECT_EQ(describe(enable_iracing_telemetry()), kSwitchNotFound);
    EXPECT_TRUE(entries(folder).empty());  // no backup either

    fs::create_symlink(folder + "/gone.ini", ini);  // a dangling link is missing too
    EXPECT_EQ(describe(check_iracing_telemetry()), kCheckNotFound);
    EXPECT_EQ(describe(enable_iracing_telemetry()), kSwitchNotFound);

    fs::remove_all(home + "/Documents/iRacing");
    EXPECT_EQ(describe(check_iracing_telemetry()), kCheckNotFound);
    EXPECT_EQ(describe(enable_iracing_telemetry()), kSwitchNotFound);
}

TEST_F(IracingConfigTest, SwitchesOnWithBackup) {
    const std::string old_text = "; settings\r\n[irsdk]\r\nIrsdkLog=0\r\n[Graphics]\r\nx=1\r\n";
    const std::string new_text = "; settings\n[irsdk]\nIrsdkLog=1\n[Graphics]\nx=1\n";
    write_file(ini, old_text);
    fs::permissions(ini, fs::perms(0640));
    write_file(bak, "an earlier backup");
    fs::permissions(bak, fs::perms(0600));
    EXPECT_EQ(describe(check_iracing_telemetry()), "false");

    EXPECT_EQ(describe(enable_iracing_telemetry()), "null");
    EXPECT_EQ(read_file(ini), new_text);
    EXPECT_EQ(snapshot(ini).mode, 0640u);
    EXPECT_EQ(read_file(bak), old_text);
    EXPECT_EQ(snapshot(bak).mode, 0640u);  // the backup carries app.ini's permission bits
    EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
    EXPECT_EQ(describe(check_iracing_telemetry()), "true");

    // Switched on already: rewritten all the same, and the backup holds the first result.
    const ino_t before = snapshot(ini).inode;
    EXPECT_EQ(describe(enable_iracing_telemetry()), "null");
    EXPECT_EQ(read_file(ini), new_text);
    EXPECT_NE(snapshot(ini).inode, before);
    EXPECT_EQ(read_file(bak), new_text);
}

TEST_F(IracingConfigTest, FailuresLeaveAppIniUntouched) {
    struct Case {
        const char* name;
        std::string text;
        const char* check;
        const char* error;
    };
    const Case cases[] = {
        {"blanks around =", "[irsdk]\nIrsdkLog = 0\n", "false", kKeyNotFound},
        {"empty file", "", "false", kKeyNotFound},
        {"bom before header", "\xEF\xBB\xBF[irsdk]\r\nIrsdkLog=0\r\n", "false", kKeyNotFound},
        {"invalid utf-8 after key", "[irsdk]\nIrsdkLog=1\n\xFF\n", "true", kInvalidUtf8},
        {"invalid utf-8 before key", "[irsdk]\n\xFE\nIrsdkLog=1\n", kInvalidUtf8, kInvalidUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(ini, c.text);
        fs::remove(bak);
        const Snapshot before = snapshot(ini);
        EXPECT_EQ(describe(check_iracing_telemetry()), c.check);
        EXPECT_EQ(describe(enable_iracing_telemetry()), c.error);
        EXPECT_EQ(snapshot(ini), before);
        EXPECT_EQ(read_file(bak), c.text);  // the backup is made first
        EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
    }
}

TEST_F(IracingConfigTest, FolderNamedAppIni) {
    fs::create_directory(ini);
    EXPECT_EQ(describe(check_iracing_telemetry()), "Is a directory (os error 21)");
    EXPECT_EQ(describe(enable_iracing_telemetry()),
              "Failed to create backup: Is a directory (os error 21)");
    EXPECT_EQ(entries(folder), std::set<std::string>{"app.ini"});
}

TEST_F(IracingConfigTest, LinkIsWrittenThroughToItsTarget) {
    const std::string elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    write_file(elsewhere + "/real.ini", "[irsdk]\nIrsdkLog=0\n");
    fs::create_symlink("../../../elsewhere/real.ini", ini);

    EXPECT_EQ(describe(enable_iracing_telemetry()), "null");
    EXPECT_TRUE(fs::is_symlink(ini));
    EXPECT_EQ(read_file(elsewhere + "/real.ini"), "[irsdk]\nIrsdkLog=1\n");
    EXPECT_FALSE(fs::is_symlink(bak));
    EXPECT_EQ(read_file(bak), "[irsdk]\nIrsdkLog=0\n");
    EXPECT_EQ(entries(elsewhere), std::set<std::string>{"real.ini"});
    EXPECT_EQ(describe(check_iracing_telemetry()), "true");
}

// Neither call may wait on a FIFO or read a device; both refuse before anything is written.
TEST_F(IracingConfigTest, AppIniThatIsNoRegularFileIsRefused) {
    const std::string fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0); }},
        {"link to a fifo", [&] { fs::create_symlink(fifo, ini); }},
        {"link to a device", [&] { fs::create_symlink("/dev/null", ini); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        fs::remove(ini);
        make();
        // A call that waits is ended by the alarm, and the test fails.
        const std::string out = in_child(
            [] {
                std::string check = describe(check_iracing_telemetry());
                return check + "\n" + describe(enable_iracing_telemetry());
            },
            {.deadline_seconds = 60});
        EXPECT_EQ(out,
                  "Invalid argument (os error 22)\n"
                  "Failed to create backup: Invalid argument (os error 22)");
        EXPECT_EQ(entries(folder), std::set<std::string>{"app.ini"});
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A link named app.ini.bak is replaced by the backup, wherever it points; nothing is
// written through it.
TEST_F(IracingConfigTest, LinkNamedBackupIsReplaced) {
    const std::string elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string victim = elsewhere + "/victim.txt";
    write_file(victim, "not a backup");
    const std::string old_text = "[irsdk]\nIrsdkLog=0\n";
    const std::pair<const char*, std::string> cases[] = {
        {"to a file", victim},
        {"to app.ini itself", "app.ini"},
        {"dangling", elsewhere + "/new.txt"},
        {"to a folder", elsewhere},
    };
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        write_file(ini, old_text);
        fs::remove(bak);
        fs::create_symlink(target, bak);
        const Snapshot victim_before = snapshot(victim);

        EXPECT_EQ(describe(enable_iracing_telemetry()), "null");
        EXPECT_FALSE(fs::is_symlink(bak));
        EXPECT_EQ(read_file(bak), old_text);
        EXPECT_EQ(read_file(ini), "[irsdk]\nIrsdkLog=1\n");
        EXPECT_EQ(snapshot(victim), victim_before);
        EXPECT_EQ(entries(elsewhere), std::set<std::string>{"victim.txt"});
        EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
    }
}

// A folder that takes no new file, holding a writable app.ini: app.ini is rewritten in place,
// and the backup is too where one can be written; none can be created there.
TEST_F(IracingConfigTest, ReadOnlyFolderRewritesInPlace) {
    const std::string elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string victim = elsewhere + "/victim.txt";
    write_file(victim, "not a backup");
    const std::string old_text = "[irsdk]\r\nIrsdkLog=0\r\n";
    const std::string new_text = "[irsdk]\nIrsdkLog=1\n";
    const bool as_root = ::geteuid() == 0;
    enum class Backup { earlier, none, link };
    struct Case {
        const char* name;
        Backup backup;
        const char* answer;
    };
    const Case cases[] = {
        {"earlier backup", Backup::earlier, "null"},
        {"no backup", Backup::none, "Failed to create backup: Permission denied (os error 13)"},
        {"backup is a link", Backup::link,
         "Failed to create backup: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(folder, fs::perms(0755));
        fs::remove(bak);
        write_file(ini, old_text);
        fs::permissions(ini, fs::perms(0640));
        if (c.backup == Backup::earlier) {
            write_file(bak, "an earlier backup");
            fs::permissions(bak, fs::perms(0600));
        } else if (c.backup == Backup::link) {
            fs::create_symlink(victim, bak);
        }
        if (as_root) chown_tree(root.path(), kNobody);
        fs::permissions(folder, fs::perms(0555));
        const Snapshot ini_before = snapshot(ini);
        const Snapshot victim_before = snapshot(victim);

        const std::string out = in_child([&]() -> std::string {
            if (as_root) {
                if (auto why = become(kNobody); !why.empty()) return why;
            }
            if (::access(ini.c_str(), R_OK | W_OK) != 0) {
                return "skip: the temporary folder is not reachable by an unprivileged user";
            }
            if (::access(folder.c_str(), W_OK) == 0) {
                return "skip: the folder stays writable (a privileged user)";
            }
            std::string answer = describe(enable_iracing_telemetry());
            return answer + "\n" + describe(check_iracing_telemetry());
        });
        fs::permissions(folder, fs::perms(0755));
        if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);

        if (c.backup == Backup::earlier) {
            EXPECT_EQ(out, "null\ntrue");
            EXPECT_EQ(snapshot(ini), (Snapshot{new_text, ini_before.inode, 0640}));
            EXPECT_EQ(read_file(bak), old_text);
            EXPECT_EQ(snapshot(bak).mode, 0640u);
            EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
        } else {
            EXPECT_EQ(out, std::string(c.answer) + "\nfalse");
            EXPECT_EQ(snapshot(ini), ini_before);
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(bak)), c.backup != Backup::none);
        EXPECT_EQ(snapshot(victim), victim_before);
    }
}

// Root writes any file whatever its permission bits, so the read-only file is shown to an
// unprivileged user: as such a user when the tests run as one, else in a child that drops
// to "nobody".
TEST_F(IracingConfigTest, ReadOnlyAppIniStaysUnchanged) {
    const std::string text = "[irsdk]\nIrsdkLog=0\n";
    write_file(ini, text);
    fs::permissions(ini, fs::perms(0444));
    const bool as_root = ::geteuid() == 0;
    if (as_root) chown_tree(root.path(), kNobody);
    const Snapshot before = snapshot(ini);

    const std::string out = in_child([&]() -> std::string {
        if (as_root) {
            if (auto why = become(kNobody); !why.empty()) return why;
        }
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return "skip: the temporary folder is not reachable by an unprivileged user";
        }
        std::string first = describe(enable_iracing_telemetry());
        std::string second = describe(enable_iracing_telemetry());
        return first + "\n" + second + "\n" + describe(check_iracing_telemetry());
    });
    if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);
    // The backup copies the read-only bits, so the next call stops at the backup.
    EXPECT_EQ(out,
              "Permission denied (os error 13)\n"
              "Failed to create backup: Permission denied (os error 13)\nfalse");
    EXPECT_EQ(snapshot(ini), before);
    EXPECT_EQ(read_file(bak), text);
    EXPECT_EQ(snapshot(bak).mode, 0444u);
    EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
}

// The immutable attribute holds for root itself.
TEST_F(IracingConfigTest, ImmutableAppIniStaysUnchanged) {
    const std::string text = "[irsdk]\nIrsdkLog=0\n";
    write_file(ini, text);
    struct Immutable {
        explicit Immutable(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {
            int flags = 0;
            if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
            flags |= FS_IMMUTABLE_FL;
            set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ~Immutable() {
            int flags = 0;
            if (set && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        int fd;
        bool set = false;
    } immutable(ini);
    if (!immutable.set) {
        GTEST_SKIP() << "the immutable attribute cannot be set here (needs CAP_LINUX_IMMUTABLE "
                        "and a file system that has it)";
    }
    const Snapshot before = snapshot(ini);
    EXPECT_EQ(describe(enable_iracing_telemetry()), "Operation not permitted (os error 1)");
    EXPECT_EQ(snapshot(ini), before);
    EXPECT_EQ(read_file(bak), text);
    EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
}

namespace {

// Runs the switch in a fresh process with the fault library preloaded.
std::string run_helper(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = {
        std::string("HOME=") + std::getenv("HOME"),
        std::string("XDG_CONFIG_HOME=") + std::getenv("XDG_CONFIG_HOME"),
        std::string("LD_PRELOAD=") + FAULT_LIBRARY,
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SWITCH_HELPER;
    char* argv[] = {program.data(), nullptr};

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    std::string out = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "helper failed: " + out;
    return out;
}

}  // namespace

TEST_F(IracingConfigTest, WriteFailuresLeaveAppIniUnchanged) {
    struct Case {
        const char* call;  // nullptr: no fault
        const char* name;
        int error;
        const char* answer;
        bool backup;
        bool switched = false;
    };
    const Case cases[] = {
        {nullptr, "", 0, "null", true, true},
        // A file system that cannot sync a folder has still replaced the file.
        {"fsync", "iRacing", EINVAL, "null", true, true},
        {"write", ".app.ini.tmp-", ENOSPC, "No space left on device (os error 28)", true},
        {"write", ".app.ini.tmp-", 0, "failed to write whole buffer", true},
        {"fsync", ".app.ini.tmp-", EIO, "Input/output error (os error 5)", true},
        {"renameat", ".app.ini.tmp-", EXDEV, "Invalid cross-device link (os error 18)", true},
        {"write", ".app.ini.bak.tmp-", ENOSPC,
         "Failed to create backup: No space left on device (os error 28)", false},
        {"fsync", ".app.ini.bak.tmp-", EIO,
         "Failed to create backup: Input/output error (os error 5)", false},
    };
    const std::string text = "[irsdk]\r\nIrsdkLog=0\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        write_file(ini, text);
        fs::remove(bak);
        const Snapshot before = snapshot(ini);
        std::vector<std::string> fault;
        if (c.call != nullptr) {
            fault = {std::string("AGENT_FAULT_CALL=") + c.call,
                     std::string("AGENT_FAULT_NAME=") + c.name,
                     "AGENT_FAULT_ERRNO=" + std::to_string(c.error)};
        }
        EXPECT_EQ(run_helper(fault), c.answer);
        if (c.switched) {
            EXPECT_EQ(read_file(ini), "[irsdk]\nIrsdkLog=1\n");
        } else {
            EXPECT_EQ(snapshot(ini), before);
        }
        EXPECT_EQ(fs::exists(bak), c.backup);
        if (c.backup) {
            EXPECT_EQ(read_file(bak), text);
        }
        // No temporary file outlives a failure.
        std::set<std::string> expected{"app.ini"};
        if (c.backup) expected.insert("app.ini.bak");
        EXPECT_EQ(entries(folder), expected);
    }
}

// A killed switch leaves its temporary file beside app.ini; the next one removes the files of
// exactly that pattern (for app.ini and for its backup) and nothing else.
TEST_F(IracingConfigTest, SwitchRemovesStaleTemporaryFilesOfItsOwnOnly) {
    write_file(ini, "[irsdk]\nIrsdkLog=0\n");
    const std::set<std::string> stale = {".app.ini.tmp-Ab3dE6g8", ".app.ini.bak.tmp-00000000"};
    std::set<std::string> kept = {
        "app.ini",
        "app.ini.bak",
        ".app.ini.tmp-Ab3dE6g",         // one character short
        ".app.ini.tmp-Ab3dE6g89",       // one too many
        ".app.ini.tmp-Ab3d-6g8",        // a character the pattern has not
        ".app.ini.tmp-",                //
        "app.ini.tmp-Ab3dE6g8",         // no leading dot
        ".app.ini.old.tmp-Ab3dE6g8",    // another file's
        ".telemetry.ini.tmp-Ab3dE6g8",  //
        ".app.ini.tmp-Folder00",        // a folder
        ".app.ini.tmp-LinkLink",        // a link
    };
    for (const auto& name : stale) write_file(folder + "/" + name, std::string(1000, 'x'));
    for (const auto& name : kept) {
        if (name == "app.ini" || name == "app.ini.bak") continue;
        if (name.ends_with("Folder00")) {
            fs::create_directory(folder + "/" + name);
        } else if (name.ends_with("LinkLink")) {
            fs::create_symlink("app.ini", folder + "/" + name);
        } else {
            write_file(folder + "/" + name, "keep");
        }
    }
    if (::geteuid() == 0) {  // another user's file is none of ours, whatever its name
        const std::string foreign = folder + "/.app.ini.tmp-Nobody00";
        write_file(foreign, "keep");
        ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
        kept.insert(".app.ini.tmp-Nobody00");
    }

    EXPECT_EQ(describe(enable_iracing_telemetry()), "null");
    EXPECT_EQ(read_file(ini), "[irsdk]\nIrsdkLog=1\n");
    EXPECT_EQ(entries(folder), kept);
}

// A temporary file that a running replacement holds is no stale one: a switch waits for the
// folder, then finds it stale once its holder is gone.
TEST_F(IracingConfigTest, SwitchWaitsForAReplacementHoldingTheFolder) {
    write_file(ini, "[irsdk]\nIrsdkLog=0\n");
    const std::string live = folder + "/.app.ini.tmp-LiveLive";
    write_file(live, "being written");
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::string outcome;
    std::thread other([&] { outcome = describe(enable_iracing_telemetry()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(live));  // a switch that did not wait would have removed it
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_EQ(read_file(ini), "[irsdk]\nIrsdkLog=0\n");

    ::close(held);
    other.join();
    EXPECT_EQ(outcome, "null");
    EXPECT_EQ(read_file(ini), "[irsdk]\nIrsdkLog=1\n");
    EXPECT_EQ(entries(folder), (std::set<std::string>{"app.ini", "app.ini.bak"}));
}

// A switch killed at any moment leaves app.ini old or new, never partial, and a whole backup.
TEST_F(IracingConfigTest, KilledSwitchLeavesOldOrNewContent) {
    std::string old_text = "[irsdk]\r\nIrsdkLog=0\r\n";
    for (int i = 0; i < 300; ++i) old_text += "Key" + std::to_string(i) + "=some value\r\n";
    const auto switched = switch_irsdk_log_on(old_text);
    ASSERT_TRUE(switched.has_value());
    const std::string& new_text = *switched;

    // One switch's duration sets the first range of the kill delays; the range then follows
    // the moment the switch completes, so kills gather around the replacement itself.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        write_file(ini, old_text);
        ASSERT_EQ(describe(enable_iracing_telemetry()), "null");
    }
    const auto one = (std::chrono::steady_clock::now() - started) / 5;
    double window_us =
        2.0 *
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(one).count());
    fs::remove(bak);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int runs = 0;
    int found_old = 0;
    int found_new = 0;
    int leftovers = 0;
    // At most 300 kills: 3 seconds unless a slow disk needs longer for 20, and never past 10.
    const auto begin = std::chrono::steady_clock::now();
    const auto more = [&] {
        const auto spent = std::chrono::steady_clock::now() - begin;
        return runs < 300 && spent < std::chrono::seconds(10) &&
               (spent < std::chrono::seconds(3) || runs < 20);
    };
    while (more()) {
        ++runs;
        write_file(ini, old_text);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) (void)enable_iracing_telemetry();
        }
        std::uniform_real_distribution<double> delay(0.0, window_us);
        std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(delay(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        const std::string now = read_file(ini);
        ASSERT_TRUE(now == old_text || now == new_text)
            << "run " << runs << ": " << now.size() << " bytes";
        if (now == old_text) {
            ++found_old;
            window_us *= 1.0625;
        } else {
            ++found_new;
            window_us = std::max(100.0, window_us * 0.9375);
        }
        if (fs::exists(bak)) {
            const std::string backup = read_file(bak);
            ASSERT_TRUE(backup == old_text || backup == new_text)
                << "run " << runs << ": backup of " << backup.size() << " bytes";
        }
        for (const auto& name : entries(folder)) {
            if (name != "app.ini" && name != "app.ini.bak") {
                ++leftovers;
                fs::remove(folder + "/" + name);
            }
        }
    }
    RecordProperty("runs", runs);
    RecordProperty("old", found_old);
    RecordProperty("new", found_new);
    RecordProperty("temporary_files_left_by_kills", leftovers);
    std::printf("%d kills, last range %.0f us: app.ini old %d, new %d; %d temporary files left\n",
                runs, window_us, found_old, found_new, leftovers);
}
