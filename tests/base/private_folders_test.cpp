// The process's private temporary folders: their names, their removal on the way out, and the
// start-up sweep over what dead processes left.

#include "platform/base/private_folders.hpp"
#include "platform/base/fatal.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::FolderOwner;
using platform::FolderPlace;

constexpr char kPrefix[] = "org.example.agent-tray-";

std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

unsigned mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A pid of this namespace whose process has ended and been reaped.
std::uint64_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<std::uint64_t>(pid);
}

TEST(PrivateFolderNames, RecordTheOwnerAndNothingElseParses) {
    const FolderOwner owner{4026531836u, 4242u, 987654u};
    const std::string stem = platform::folder_stem(kPrefix, owner);
    EXPECT_EQ(stem, std::string(kPrefix) + "4026531836.4242.987654-");
    EXPECT_EQ(platform::folder_owner(stem + "aZ09xY", kPrefix), owner);

    const std::string p = kPrefix;
    for (const std::string& name : std::vector<std::string>{
             stem + "aZ09x",    // mkdtemp makes six characters
             stem + "aZ09xYz",  //
             stem + "aZ0.xY",   //
             stem + "aZ09xY/",  //
             p + "4026531836.4242-aZ09xY",
             p + "4026531836.4242.987654.1-aZ09xY",
             p + "4026531836.0.987654-aZ09xY",  // no pid 0
             p + "4026531836.+4242.987654-aZ09xY",
             p + "4026531836. 4242.987654-aZ09xY",
             p + "99999999999999999999999.4242.987654-aZ09xY",
             p + "4026531836.4242.987654aZ09xY",
             p + "aZ09xY",  // the form before owners were recorded
             "org.example.agent2-tray-4026531836.4242.987654-aZ09xY",
             "org.example.agent-update-4026531836.4242.987654-aZ09xY",
         }) {
        EXPECT_FALSE(platform::folder_owner(name, kPrefix)) << name;
    }
}

TEST(PrivateFolders, ArePrivateNamedForThisProcessAndGoWithTheirOwnParent) {
    test_support::TempDir tmp;
    const FolderOwner& self = platform::this_process();
    ASSERT_NE(self.pid_namespace, 0u) << "/proc does not show this process";
    EXPECT_EQ(self.pid, static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ(platform::process_owner(self.pid).value(), self);

    const FolderPlace place{tmp / "app", "tray-", true};
    const auto first = platform::make_private_folder(place);
    const auto second = platform::make_private_folder(place);
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(mode_of(tmp / "app"), 0700u);
    EXPECT_EQ(mode_of(*first), 0700u);
    const std::string name = std::filesystem::path(*first).filename();
    EXPECT_EQ(platform::folder_owner(name, "tray-"), self) << name;

    std::filesystem::create_directories(*first + "/inner");
    test_support::write_file(*first + "/inner/file", "x");
    platform::remove_private_folder(*first);
    EXPECT_FALSE(exists(*first));
    EXPECT_TRUE(exists(tmp / "app")) << "another folder is still in it";
    platform::remove_private_folder(*second);
    EXPECT_FALSE(exists(tmp / "app"));

    // A folder in a shared parent leaves the parent.
    const auto shared = platform::make_private_folder({tmp.path(), "x-update-", false});
    ASSERT_TRUE(shared);
    platform::remove_private_folder(*shared);
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{});
    EXPECT_TRUE(exists(tmp.path()));
}

// Both ways out of the process, the ordinary end and a fatal stop, take the folders along.
TEST(PrivateFolders, EndingTheProcessRemovesTheFoldersItHolds) {
    // Forked without a re-run, so that the child makes its folders in this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const bool fatal : {false, true}) {
        test_support::TempDir tmp;
        const std::string runtime = tmp / "run";
        EXPECT_EXIT(
            {
                const auto a = platform::make_private_folder({runtime, "tray-", true});
                const auto b = platform::make_private_folder({tmp.path(), "x-update-", false});
                if (!a || !b) ::_exit(3);
                test_support::write_file(*b + "/package.deb", "bytes");
                if (fatal) platform::fatal("broken");
                platform::end_process(0);
            },
            ::testing::ExitedWithCode(fatal ? 101 : 0), fatal ? "broken" : "");
        EXPECT_EQ(entries(tmp.path()), std::set<std::string>{}) << fatal;
    }
}

// The sweep over one place: only what a dead process of this namespace and this user made, in
// exactly the agent's form, goes.
TEST(LeftoverFolders, OnlyDeadOwnersFoldersOfThisNamespaceGo) {
    test_support::TempDir tmp;
    const FolderOwner& self = platform::this_process();
    ASSERT_NE(self.pid_namespace, 0u);
    const std::uint64_t dead = dead_pid();
    const std::string parent = tmp / "tmp";
    std::filesystem::create_directories(parent);

    auto folder_of = [&](const FolderOwner& owner, const std::string& prefix = kPrefix) {
        return platform::folder_stem(prefix, owner) + "Ab12Cd";
    };
    auto make = [&](const std::string& name, unsigned mode = 0700) {
        const std::string path = parent + "/" + name;
        std::filesystem::create_directories(path + "/inner");
        test_support::write_file(path + "/inner/tray-icon.png", "png");
        ::chmod(path.c_str(), mode);
        return name;
    };

    std::set<std::string> gone;
    std::set<std::string> stay;
    gone.insert(make(folder_of({self.pid_namespace, dead, 1})));
    // This process's pid with another start time: an earlier process that had the pid.
    gone.insert(make(folder_of({self.pid_namespace, self.pid, self.start_time + 1})));
    stay.insert(make(folder_of(self)));
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto live_owner = platform::process_owner(static_cast<std::uint64_t>(live));
    ASSERT_TRUE(live_owner);
    stay.insert(make(folder_of(*live_owner)));
    // Another pid namespace's process of the same pid cannot be judged from here.
    stay.insert(make(folder_of({self.pid_namespace + 1, dead, 1})));
    stay.insert(make(folder_of({self.pid_namespace, dead, 2}, "org.example.agent2-tray-")));
    stay.insert(make(folder_of({self.pid_namespace, dead, 3}) + "x"));
    stay.insert(make(folder_of({self.pid_namespace, dead, 4}), 0755));
    // A file and a link of the form: never followed, never removed.
    const std::string file = folder_of({self.pid_namespace, dead, 5});
    test_support::write_file(parent + "/" + file, "f");
    stay.insert(file);
    const std::string target = make("target");
    stay.insert(target);
    const std::string link = folder_of({self.pid_namespace, dead, 6});
    std::filesystem::create_directory_symlink(parent + "/" + target, parent + "/" + link);
    stay.insert(link);
    if (::geteuid() == 0) {
        const std::string foreign = make(folder_of({self.pid_namespace, dead, 7}));
        ASSERT_EQ(::chown((parent + "/" + foreign).c_str(), 65534, 65534), 0);
        stay.insert(foreign);
    }

    EXPECT_EQ(platform::remove_leftover_folders({parent, kPrefix, false}), gone.size());
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    EXPECT_EQ(entries(parent), stay);
    EXPECT_TRUE(exists(parent + "/" + target + "/inner/tray-icon.png"));

    // An own parent goes once the sweep leaves it empty; a shared one stays.
    const std::string runtime = tmp / "run";
    std::filesystem::create_directories(runtime + "/" + folder_of({self.pid_namespace, dead, 8}));
    ::chmod((runtime + "/" + folder_of({self.pid_namespace, dead, 8})).c_str(), 0700);
    EXPECT_EQ(platform::remove_leftover_folders({runtime, kPrefix, true}), 1u);
    EXPECT_FALSE(exists(runtime));
    EXPECT_EQ(platform::remove_leftover_folders({tmp / "missing", kPrefix, true}), 0u);
}

TEST(LeftoverFolders, LivenessTellsPidReuseAndOtherNamespacesApart) {
    const FolderOwner& self = platform::this_process();
    using platform::Liveness;
    EXPECT_EQ(platform::liveness(self), Liveness::running);
    EXPECT_EQ(platform::liveness({self.pid_namespace, self.pid, self.start_time + 1}),
              Liveness::gone);
    EXPECT_EQ(platform::liveness({self.pid_namespace, dead_pid(), self.start_time}),
              Liveness::gone);
    EXPECT_EQ(platform::liveness({self.pid_namespace + 1, self.pid, self.start_time}),
              Liveness::unknown);
}

}  // namespace
