// The website data folders: where they are, and that what lies and is later made in them is
// the user's alone while the process keeps its umask.

#include "platform/desktop/web_data.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>

namespace {

using platform::desktop::make_private_tree;
using platform::desktop::web_data_folders;
using test_support::TempDir;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(WebDataFolders, AreTheIdentifiersFoldersOfTheDataAndCacheHomes) {
    test_support::ScopedEnv data("XDG_DATA_HOME", "/home/u/data");
    test_support::ScopedEnv cache("XDG_CACHE_HOME", "/home/u/cache");
    const auto folders = web_data_folders("example.app");
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data, "/home/u/data/example.app");
    EXPECT_EQ(folders->cache, "/home/u/cache/example.app");
    EXPECT_EQ(folders->cookies(), "/home/u/data/example.app/cookies.sqlite");
    // Each of these would make the data home itself, or a folder beside it, the agent's.
    for (const char* bad : {"", ".", "..", "a/b", "/abs"}) {
        EXPECT_FALSE(web_data_folders(bad)) << bad;
    }
}

TEST(WebDataFolders, AreMadePrivateWithWhatTheyHoldAndWhatIsMadeInThemLater) {
    TempDir dir;
    const mode_t umask_before = ::umask(022);
    // A tree as an earlier run left it under a usual umask, and a file elsewhere it links to.
    const std::string root = dir / "data/app";
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/storage").c_str(), 0755), 0);
    test_support::write_file(root + "/storage/old.sqlite", "x");
    ASSERT_EQ(::chmod((root + "/storage/old.sqlite").c_str(), 0644), 0);
    test_support::write_file(dir / "elsewhere", "y");
    ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (root + "/storage/link").c_str()), 0);

    ASSERT_TRUE(make_private_tree(root));
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root + "/storage"), 0700u);
    EXPECT_EQ(mode_of(root + "/storage/old.sqlite"), 0600u);
    EXPECT_EQ(mode_of(dir / "elsewhere"), 0644u) << "a link is not followed";
    EXPECT_EQ(mode_of(dir / "data"), 0755u) << "an existing parent is the user's";

    // Missing folders on the way are made 0700.
    ASSERT_TRUE(make_private_tree(dir / "new/share/app"));
    EXPECT_EQ(mode_of(dir / "new"), 0700u);
    EXPECT_EQ(mode_of(dir / "new/share/app"), 0700u);

    // What is made later under the umask of 022 is private where the file system keeps ACLs.
    const bool acls =
        ::getxattr(root.c_str(), "system.posix_acl_default", nullptr, 0) > 0 || errno != ENOTSUP;
    if (acls) {
        const int fd = ::open((root + "/storage/new.sqlite").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::mkdir((root + "/storage/later").c_str(), 0755), 0);
        test_support::write_file(root + "/storage/later/deeper", "z");
        EXPECT_EQ(mode_of(root + "/storage/new.sqlite"), 0600u);
        EXPECT_EQ(mode_of(root + "/storage/later"), 0700u);
        EXPECT_EQ(mode_of(root + "/storage/later/deeper"), 0600u);
    }
    // The process's own files keep its umask.
    test_support::write_file(dir / "users-file", "u");
    EXPECT_EQ(mode_of(dir / "users-file"), 0644u);
    ::umask(umask_before);

    test_support::write_file(dir / "a-file", "f");
    EXPECT_FALSE(make_private_tree(dir / "a-file"));
}

}  // namespace
