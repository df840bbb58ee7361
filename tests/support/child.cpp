/*
 * Runs a function in a forked child and passes its result back through a pipe. The child writes
 * its string and leaves with _exit(0), so none of the parent's exit handlers run. The parent reads
 * the pipe to its end, then reaps the child and notes any killing signal.
 */
#include "tests/support/child.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace test_support {

std::string in_child(const std::function<std::string()>& fn, ChildBounds bounds) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(fds[0]);
        if (bounds.deadline_seconds > 0) ::alarm(bounds.deadline_seconds);
        if (bounds.cap_address_space && !kSanitized) {
            // 4UL << 30 is 4 GiB, set as both the soft and the hard limit.
            const rlimit cap{4UL << 30, 4UL << 30};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("<exception: ") + e.what() + ">";
        }
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            // A failed write stops the loop, and the parent then gets a shortened string.
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out = read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A deadline that expires shows here as the alarm's signal.
    if (WIFSIGNALED(status)) out += "<killed by signal " + std::to_string(WTERMSIG(status)) + ">";
    return out;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    // A read of 0 bytes is end-of-file and ends the loop.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace test_support
