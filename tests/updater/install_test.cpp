// The privileged side of an install, run in-process: only bytes that carry the built-in key's
// signature for the named version and file reach the installer, and only as the helper's own
// copy; nothing is left behind.
#include "platform/plugins/updater/install.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updater/test_signer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace platform::updater;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using updater_test::KeyPair;

bool empty_folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    int names = 0;
    while (const dirent* e = ::readdir(d)) names += e->d_name[0] != '.';
    ::closedir(d);
    return names == 0;
}

TEST(InstallHelper, InstallsOnlyItsOwnCopyOfTheSignedBytes) {
    TempDir dir;
    const std::string parent = dir / "root-side";
    ::mkdir(parent.c_str(), 0755);
    const std::string installer = dir / "apt-get";
    write_file(installer, "#!/bin/sh\ncp \"$3\" '" + (dir / "installed") + "'\nexit " + "$(cat '" +
                              (dir / "exit") + "' 2>/dev/null || echo 0)\n");
    ::chmod(installer.c_str(), 0755);
    const InstallPlace place{parent, {installer, "install", "-y"}};

    const KeyPair key = KeyPair::generate();
    const KeyPair other = KeyPair::generate();
    const auto built_in = parse_public_key_setting(key.public_key_setting());
    ASSERT_TRUE(built_in);
    const std::string package = "the signed package\n";
    const std::string file = "agent_0.2.0_amd64.deb";
    const std::string signature = updater_test::sign(key, package, "version:0.2.0 file:" + file);

    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string installer_exit = "0";
    } cases[] = {
        {"the signed bytes", {"0.2.0", file, signature}, package, 0},
        {"the installer's failure is passed on", {"0.2.0", file, signature}, package, 100, "100"},
        {"other bytes", {"0.2.0", file, signature}, "a package nobody signed\n", kInstallRefused},
        {"the signed bytes cut short",
         {"0.2.0", file, signature},
         package.substr(1),
         kInstallRefused},
        {"signed for another version", {"0.3.0", file, signature}, package, kInstallRefused},
        {"signed for another file",
         {"0.2.0", "other_0.2.0_amd64.deb", signature},
         package,
         kInstallRefused},
        {"signed by another key",
         {"0.2.0", file, updater_test::sign(other, package, "version:0.2.0 file:" + file)},
         package,
         kInstallRefused},
        {"not a signature", {"0.2.0", file, "signature"}, package, kInstallRefused},
        {"a path for a file name", {"0.2.0", "../" + file, signature}, package, kInstallUsage},
        {"not a package", {"0.2.0", "agent_0.2.0_amd64.sh", signature}, package, kInstallUsage},
        {"no signature", {"0.2.0", file}, package, kInstallUsage},
    };
    for (const auto& c : cases) {
        write_file(dir / "input", c.input);
        write_file(dir / "exit", c.installer_exit);
        ::unlink((dir / "installed").c_str());
        const int input = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        EXPECT_EQ(run_install_helper(c.args, input, *built_in, place), c.code) << c.name;
        ::close(input);
        const bool ran = c.code == 0 || c.installer_exit != "0";
        EXPECT_EQ(::access((dir / "installed").c_str(), F_OK) == 0, ran) << c.name;
        if (ran) {
            EXPECT_EQ(read_file(dir / "installed"), package) << c.name;
        }
        EXPECT_TRUE(empty_folder(parent)) << c.name;
    }

    // A folder that other users may change cannot hold the copy: one of them could move it.
    ::chmod(parent.c_str(), 0777);
    const int input = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(run_install_helper({"0.2.0", file, signature}, input, *built_in, place),
              kInstallNoRoom);
    ::close(input);
    ::chmod(parent.c_str(), 01777);  // sticky, as /var/tmp: usable
    write_file(dir / "input", package);
    write_file(dir / "exit", "0");
    const int again = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(run_install_helper({"0.2.0", file, signature}, again, *built_in, place), 0);
    ::close(again);
    EXPECT_TRUE(empty_folder(parent));
}

}  // namespace
