/*
 * Restarts the running program. restart_program picks the executable to start, and own_arguments
 * reads this process's argument vector. restart_process spawns the new process with both and the
 * current environment, then flushes the log and ends this process. ProcessPlugin answers the
 * page's "restart" by calling the restart function it was given, which is restart_process by
 * default.
 */
#include "platform/plugins/process/process_plugin.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/private_folders.hpp"
#include "platform/plugins/common/args.hpp"
#include "platform/plugins/log/log.hpp"

#include <spawn.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace platform::plugins {

std::string restart_program() {
    constexpr std::string_view self = "/proc/self/exe";
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(std::string(self).c_str(), buffer.data(), buffer.size());
    // readlink does not terminate its output, and a result that fills the whole buffer may be cut
    // short, so a failure or a full buffer falls back to the link itself.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::string(self);
    buffer.resize(static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
    // After " (deleted)" is cut, the named path may hold nothing runnable; the link itself is then
    // used instead.
    if (::access(buffer.c_str(), X_OK) != 0) return std::string(self);
    return buffer;
}

Result<std::vector<std::string>> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return fail("cannot read /proc/self/cmdline");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // The file holds NUL-terminated arguments; stepping past each NUL means the final terminator
    // adds no empty argument.
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // An empty command line still yields an argument vector, with the program's path as its only
    // entry.
    if (args.empty()) args.push_back(restart_program());
    return args;
}

Result<void> restart_process() {
    auto args = own_arguments();
    if (!args) return fail(std::move(args).error());
    const std::string program = restart_program();
    std::vector<char*> argv;
    // The pointers point into the strings of `args`, which stay alive until the spawn has
    // returned.
    for (auto& arg : *args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number rather than setting errno, so that number is the one
    // described.
    if (spawned != 0) return fail("cannot restart " + program + ": " + os_error_text(spawned));
    flush_log();
    // Ends at once from whichever thread asked: nothing of this process runs after the new one
    // has started, and no destructor can block the exit. Only this process's own folders go,
    // never the new one's.
    end_process(0);
}

ProcessPlugin::ProcessPlugin(Restart restart) : restart_(std::move(restart)) {}

bool ProcessPlugin::handle(std::string_view command, PageCall& call) {
    if (command != "restart") return false;
    auto restarted = restart_();
    // On success the process has ended; only a failure comes back.
    if (!restarted) {
        reject_text(call, restarted.error());
    } else {
        // Reached only when the restart function returns success without ending the process, as
        // one given to the constructor may.
        resolve(call, Json(nullptr));
    }
    return true;
}

}  // namespace platform::plugins
