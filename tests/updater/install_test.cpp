// The privileged side of an install, run in-process: only bytes that carry the built-in key's
// signature for the named version and file, newer than the installed version in dpkg's order,
// reach the installer, and only as the helper's own copy; nothing is left behind.
#include "platform/plugins/updater/install.hpp"
#include "platform/plugins/updater/package.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updater/test_signer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace platform::updater;
using test_support::read_file;
using test_support::ScopedEnv;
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

// A query for the installed version that prints the file `path` holds, or reports "not
// installed" (exit 1) when there is no such file.
std::vector<std::string> installed_version_in(const std::string& path) {
    return {"/bin/sh", "-c", "[ -f \"$0\" ] || exit 1; cat \"$0\"", path};
}

std::string package_name(const std::string& version) { return "agent_" + version + "_amd64.deb"; }

// A root-side parent folder, an installer that only leaves `installed` behind, and the
// installed version read from `installed-version`.
struct TouchingInstall {
    TempDir dir;
    std::string parent = dir / "root-side";
    InstallPlace place;

    TouchingInstall() {
        ::mkdir(parent.c_str(), 0755);
        const std::string installer = dir / "apt-get";
        write_file(installer, "#!/bin/sh\ntouch '" + (dir / "installed") + "'\n");
        ::chmod(installer.c_str(), 0755);
        place = InstallPlace{
            parent, {installer, "install", "-y"}, installed_version_in(dir / "installed-version")};
    }
};

TEST(InstallHelper, InstallsOnlyItsOwnCopyOfTheSignedBytes) {
    TempDir dir;
    const std::string parent = dir / "root-side";
    ::mkdir(parent.c_str(), 0755);
    const std::string installer = dir / "apt-get";
    write_file(installer, "#!/bin/sh\ncp \"$3\" '" + (dir / "installed") + "'\nexit " + "$(cat '" +
                              (dir / "exit") + "' 2>/dev/null || echo 0)\n");
    ::chmod(installer.c_str(), 0755);
    const InstallPlace place{
        parent, {installer, "install", "-y"}, installed_version_in(dir / "installed-version")};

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

// The signed version must be newer than the installed one in dpkg's own order, which reads a
// pre-release after "~" (0.2.0~rc.1 is older than 0.2.0; 0.2.0-rc.1 would be newer).
TEST(InstallHelper, InstallsOnlyAVersionNewerThanTheInstalledOneInDpkgsOrder) {
    TouchingInstall world;
    TempDir& dir = world.dir;
    const std::string& parent = world.parent;
    const InstallPlace& place = world.place;
    const KeyPair key = KeyPair::generate();
    const auto built_in = parse_public_key_setting(key.public_key_setting());
    ASSERT_TRUE(built_in);
    const std::string package = "the signed package\n";
    write_file(dir / "input", package);

    const struct {
        std::string signed_version;
        std::string installed;  // empty: not installed
        int code;
    } cases[] = {
        {"0.2.0", "", 0},
        {"0.2.0", "0.1.0", 0},
        {"0.2.0", "0.2.0", kInstallNotNewer},
        {"0.2.0", "0.10.0", kInstallNotNewer},
        {"0.2.0", "0.2.0~rc.1", 0},
        {"0.2.0-rc.1", "0.2.0", kInstallNotNewer},
        {"0.2.0-rc.1", "0.2.0~rc.1", kInstallNotNewer},
        {"0.2.0-rc.2", "0.2.0~rc.1", 0},
        {"0.2.0-rc.10", "0.2.0~rc.9", 0},
        {"0.2.0-rc.1", "0.2.0~rc.2", kInstallNotNewer},
        {"0.2.0-beta", "0.2.0~alpha.3", 0},
        {"0.2.0-rc.1", "0.1.9", 0},
        {"0.2.0", "not a version", kInstallNoVersion},
    };
    for (const auto& c : cases) {
        const std::string what = c.signed_version + " over " + c.installed;
        ::unlink((dir / "installed-version").c_str());
        if (!c.installed.empty()) write_file(dir / "installed-version", c.installed);
        ::unlink((dir / "installed").c_str());
        const std::string file = package_name(c.signed_version);
        const std::string signature =
            updater_test::sign(key, package, "version:" + c.signed_version + " file:" + file);
        const int input = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        EXPECT_EQ(run_install_helper({c.signed_version, file, signature}, input, *built_in, place),
                  c.code)
            << what;
        ::close(input);
        EXPECT_EQ(::access((dir / "installed").c_str(), F_OK) == 0, c.code == 0) << what;
        EXPECT_TRUE(empty_folder(parent)) << what;
    }
}

TEST(InstallHelper, DpkgOrdersPackageVersions) {
    const struct {
        std::string a, b;
        bool newer;
    } cases[] = {
        {"0.2.0", "0.1.0", true},       {"0.1.0", "0.2.0", false},
        {"0.2.0", "0.2.0", false},      {"0.2.0", "0.2.0~rc.1", true},
        {"0.2.0~rc.1", "0.2.0", false}, {"0.2.0-rc.1", "0.2.0", true},  // a Debian revision
    };
    for (const auto& c : cases) {
        auto newer = dpkg_newer(c.a, c.b);
        ASSERT_TRUE(newer) << newer.error();
        EXPECT_EQ(*newer, c.newer) << c.a << " > " << c.b;
    }
    EXPECT_FALSE(dpkg_newer("0.2.0", "not a version"));
    for (const auto& [semver, debian] :
         {std::pair{"0.2.0", "0.2.0"},
          {"0.2.0-rc.1", "0.2.0~rc.1"},
          {"1.0.0-alpha.beta.2+build.5", "1.0.0~alpha.beta.2+build.5"}}) {
        EXPECT_EQ(debian_version(platform::parse_semver(semver).value()), debian) << semver;
    }
}

// What needs no byte of the package is checked before the helper reads one: a refused request
// leaves its standard input where it was, however large, and nothing is copied.
TEST(InstallHelper, RefusesWhatNeedsNoPackageBytesBeforeReadingAny) {
    TouchingInstall world;
    TempDir& dir = world.dir;
    const std::string& parent = world.parent;
    const InstallPlace& place = world.place;
    write_file(dir / "installed-version", "0.2.0");
    const KeyPair key = KeyPair::generate();
    const KeyPair other = KeyPair::generate();
    const auto built_in = parse_public_key_setting(key.public_key_setting());
    ASSERT_TRUE(built_in);
    // 64 MiB that the file system does not have to store.
    const std::string input_path = dir / "large-input";
    const int made = ::open(input_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ASSERT_EQ(::ftruncate(made, off_t{64} << 20), 0);
    ::close(made);
    const std::string content = "any bytes";
    auto signed_for = [&](const KeyPair& by, const std::string& version) {
        return updater_test::sign(by, content,
                                  "version:" + version + " file:" + package_name(version));
    };
    std::string edited = signed_for(key, "0.2.5");
    edited.replace(edited.find("version:0.2.5"), 13, "version:0.3.0");

    const struct {
        std::string name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"another key",
         {"0.3.0", package_name("0.3.0"), signed_for(other, "0.3.0")},
         kInstallRefused},
        {"an edited trusted comment", {"0.3.0", package_name("0.3.0"), edited}, kInstallRefused},
        {"signed for another version",
         {"0.3.0", package_name("0.3.0"), signed_for(key, "0.1.0")},
         kInstallRefused},
        {"not newer than the installed version",
         {"0.1.0", package_name("0.1.0"), signed_for(key, "0.1.0")},
         kInstallNotNewer},
        {"not a semantic version",
         {"0.3", package_name("0.3"), signed_for(key, "0.3")},
         kInstallUsage},
    };
    for (const auto& c : cases) {
        const int input = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        EXPECT_EQ(run_install_helper(c.args, input, *built_in, place), c.code) << c.name;
        EXPECT_EQ(::lseek(input, 0, SEEK_CUR), 0) << c.name << ": the package was read";
        ::close(input);
        EXPECT_NE(::access((dir / "installed").c_str(), F_OK), 0) << c.name;
        EXPECT_TRUE(empty_folder(parent)) << c.name;
    }
}

// Should the helper's own check ever let an older package through, apt-get still refuses the
// downgrade, even where the system's settings allow downgrades. Run in apt-get's simulation, with
// a status file of its own that has version 0.2.0 of the package installed.
TEST(InstallHelper, AptGetRefusesADowngradeWhateverTheSystemAllows) {
    if (::access(kInstallerCommand.front().c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no apt-get on this system";
    }
    TempDir dir;
    const std::string parent = dir / "root-side";
    ::mkdir(parent.c_str(), 0700);
    const std::string package_name = "agent-rollback-probe";
    const std::string tree = dir / "tree";
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/DEBIAN").c_str(), 0755);
    const std::string fields = "Package: " + package_name +
                               "\nArchitecture: all\nMaintainer: Tests <tests@example.org>\n"
                               "Description: a package that is never installed\n";
    write_file(tree + "/DEBIAN/control", fields + "Version: 0.1.0\n");
    const std::string deb = dir / "probe.deb";
    ASSERT_EQ(
        std::system(("dpkg-deb --root-owner-group --build '" + tree + "' '" + deb + "' >/dev/null")
                        .c_str()),
        0);
    write_file(dir / "status", fields + "Status: install ok installed\nVersion: 0.2.0\n\n");
    std::vector<std::string> installer = kInstallerCommand;
    for (const std::string& o : {std::string("-s"), std::string("-o"),
                                 "Dir::State::status=" + (dir / "status"), std::string("-q")}) {
        installer.push_back(o);
    }
    // Not installed, as far as the helper's own check knows.
    const InstallPlace place{parent, installer, {"/bin/sh", "-c", "exit 1"}};
    const KeyPair key = KeyPair::generate();
    const auto built_in = parse_public_key_setting(key.public_key_setting());
    ASSERT_TRUE(built_in);
    const std::string file = "agent-rollback-probe_0.1.0_all.deb";
    const std::string signature =
        updater_test::sign(key, read_file(deb), "version:0.1.0 file:" + file);

    for (const std::string setting :
         {"APT::Get::allow-downgrades \"true\";", "APT::Get::force-yes \"true\";"}) {
        write_file(dir / "apt.conf", setting + "\n");
        const ScopedEnv config("APT_CONFIG", (dir / "apt.conf").c_str());
        const int input = ::open(deb.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        EXPECT_EQ(run_install_helper({"0.1.0", file, signature}, input, *built_in, place), 100)
            << setting;
        ::close(input);
    }
}

}  // namespace
