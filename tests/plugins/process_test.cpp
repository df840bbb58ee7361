// Restart: a program that restarts itself ends with 0, leaving none of its private folders, and
// comes back as a new process with the same arguments.
#include "platform/base/private_folders.hpp"
#include "platform/plugins/process/process_plugin.hpp"
#include "tests/plugins/call_rig.hpp"
#include "tests/support/temp_dir.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so the probe inherits this process's environment.
extern char** environ;

namespace plugin_tests {
namespace {

// Yields no lines for a missing file, so polling may begin before the probe has written anything.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(Restart, EndsWithZeroAndStartsTheSameProgramAnew) {
    test_support::TempDir dir;
    const std::string record = dir / "runs.txt";
    // The probe writes one line per run to the record file: its pid, then its arguments, separated
    // by spaces. "--some flag" is passed as a single argument.
    std::string program = RESTART_PROBE;
    std::string extra = "--some flag";
    std::vector<char*> argv = {program.data(), const_cast<char*>(record.c_str()), extra.data(),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Only the first run is this process's child. The restarted run is a different process and is
    // not waited for, so its line and the folder clean-up are polled for instead.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines_of(record).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto runs = lines_of(record);
    ASSERT_EQ(runs.size(), 2u);
    // The pid is the text before the first space. The rest, including that space, must match
    // between the two runs.
    const auto first_pid = runs[0].substr(0, runs[0].find(' '));
    const auto second_pid = runs[1].substr(0, runs[1].find(' '));
    EXPECT_NE(first_pid, second_pid);
    EXPECT_EQ(runs[0].substr(first_pid.size()), runs[1].substr(second_pid.size()));
    EXPECT_EQ(runs[0].substr(first_pid.size()), " " + record + " --some flag");

    // Each run made a folder; the restarted one's went before it ended, the last one's as it ended.
    auto folders = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            // An entry counts when folder_owner recognises its name under the "probe-" prefix.
            n += platform::folder_owner(e.path().filename().string(), "probe-").has_value();
        }
        return n;
    };
    while (folders() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(folders(), 0u);
}

TEST(Restart, TheProgramIsTheOneAtThePathOfTheRunningBinary) {
    char buffer[4096] = {};
    // The size passed is one less than the buffer, and readlink writes no terminator, so the
    // zeroed last byte ends the string.
    ASSERT_GT(::readlink("/proc/self/exe", buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(platform::plugins::restart_program(), std::string(buffer));
    auto args = platform::plugins::own_arguments();
    ASSERT_TRUE(args);
    EXPECT_FALSE(args->empty());
}

TEST(Restart, TheCommandRestartsAndAnswersOnlyAFailure) {
    int restarts = 0;
    // The restart action is injected, so nothing actually restarts. Its failure text comes back as
    // the command's answer unchanged.
    platform::plugins::ProcessPlugin failing([&]() -> platform::Result<void> {
        ++restarts;
        return platform::fail("cannot restart /x: Permission denied (os error 13)");
    });
    CallRig rig;
    const auto outcome = rig.call(failing, "restart");
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(outcome->text(), "cannot restart /x: Permission denied (os error 13)");
    // There is no "exit" command, and the counter shows that calling it does not run the restart
    // either.
    EXPECT_FALSE(rig.call(failing, "exit").has_value());
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace plugin_tests
