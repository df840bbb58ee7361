#pragma once
// A home folder with files inside, secrets outside it, and links of every kind between them.

#include "platform/plugins/fs/fs_plugin.hpp"
#include "platform/plugins/fs/scope.hpp"
#include "tests/plugins/call_rig.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>

namespace plugin_tests {

inline constexpr char kSecret[] = "SECRET";

class FsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        home = root / "home";
        outside = root / "outside";
        for (const auto& dir : {home, outside, root / "homeevil", home + "/sub/deep",
                                home + "/sub/.git", home + "/.ssh", home + "/%2e%2e"}) {
            fs::create_directories(dir);
        }
        using test_support::write_file;
        write_file(outside + "/secret.txt", kSecret);
        write_file(outside + "/secret2.txt", kSecret);
        write_file(root / "homeevil/secret.txt", kSecret);
        write_file(home + "/in.txt", "INSIDE");
        write_file(home + "/100%.txt", "percent");
        write_file(home + "/%2e%2e/x.txt", "literal");
        write_file(home + "/a\\b.txt", "backslash");
        write_file(home + "/\xc3\xbcn\xc3\xaf.txt", "unicode");
        write_file(home + "/sub/deep/file.txt", "DEEP");
        write_file(home + "/sub/.git/config", kSecret);
        write_file(home + "/.ssh/id", kSecret);
        write_file(home + "/.hidden", kSecret);
        write_file(home + "/twice.txt", "two names");
        link("sub/deep/file.txt", "link_in");
        link(outside + "/secret.txt", "link_abs");
        link("../outside/secret.txt", "link_rel");
        link("../outside", "link_dir");
        link(outside, "link_abs_dir");
        link(".ssh/id", "link_dot");
        link(".ssh", "link_dotdir");
        link("/proc/self/root" + outside + "/secret.txt", "link_proc");
        link("/proc/self/cwd", "link_proc_cwd");
        link("link_loop", "link_loop");
        link("..", "link_parent");
        link("sub/deep/../../../outside/secret.txt", "link_climb");
        EXPECT_EQ(::link((outside + "/secret2.txt").c_str(), (home + "/hardlink_out").c_str()), 0);
        EXPECT_EQ(::link((home + "/twice.txt").c_str(), (home + "/twice_again.txt").c_str()), 0);
        EXPECT_EQ(::mkfifo((home + "/fifo").c_str(), 0600), 0);

        scope =
            std::make_shared<platform::plugins::FsScope>(platform::plugins::FsScope::from_folders(
                {{home, platform::plugins::FsScope::Depth::self},
                 {home, platform::plugins::FsScope::Depth::any}},
                {}));
        plugin = std::make_unique<platform::plugins::FsPlugin>(scope);
        ASSERT_TRUE(plugin->setup(rig.app()));
    }

    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), (home + "/" + name).c_str()), 0) << name;
    }

    std::optional<Outcome> call(const std::string& command, platform::Json args,
                                const std::string& webview = "main") {
        return rig.call(*plugin, command, std::move(args), webview);
    }

    test_support::TempDir root;
    std::string home;
    std::string outside;
    std::shared_ptr<platform::plugins::FsScope> scope;
    std::unique_ptr<platform::plugins::FsPlugin> plugin;
    CallRig rig;
};

}  // namespace plugin_tests
