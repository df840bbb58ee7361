// upload_ibt_file refuses paths that are no regular file at the read, before any event:
// it neither waits on a FIFO nor reads a device without end.
#include "src/commands/upload/upload.hpp"
#include "tests/support/temp_dir.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs fn in a forked child and returns what it returned. An alarm ends a child that waits,
// and outside the sanitizers (which reserve vast address space) a cap on its address space
// ends one whose memory grows without bound; either fails the comparison.
std::string in_bounded_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(60);
        if (!kSanitized) {
            const rlimit cap{4UL << 30, 4UL << 30};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        // An exception must not carry the child on into the rest of the test program.
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("<exception: ") + e.what() + ">";
        }
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) out += "<killed by signal " + std::to_string(WTERMSIG(status)) + ">";
    return out;
}

TEST(UploadNonRegular, RefusedAtTheReadWithNoEventAndNothingSent) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.ibt").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.ibt");
    fs::create_symlink("fifo.ibt", dir / "link-to-fifo.ibt");
    fs::create_symlink("folder.ibt", dir / "link-to-folder.ibt");
    fs::create_symlink("/dev/zero", dir / "link-to-zero.ibt");

    // A listener that any request would reach; it must see no connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    const std::string refused = "Invalid argument (os error 22)";
    const std::string directory = "Is a directory (os error 21)";
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases = {
        {dir / "fifo.ibt", refused},  // no writer: a blocking open would wait for one
        {dir / "link-to-fifo.ibt", refused},
        {"/dev/null", refused},  // would upload as an empty file
        {dir / "folder.ibt", directory},
        {dir / "link-to-folder.ibt", directory},
    };
    // Should the refusal fail, this read grows its buffer until memory runs out, which only
    // the address-space cap of a build without sanitizers turns into a quick failure.
    if (!kSanitized) {
        cases.push_back({"/dev/zero", refused});
        cases.push_back({dir / "link-to-zero.ibt", refused});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string out = in_bounded_child([&] {
            auto [app, events] = platform::make_recording_app();
            // A refused read answers at once, on this thread, before anything is sent.
            std::string answer = "<no answer>";
            agent::upload_ibt_file(app, c.path, endpoint, std::nullopt,
                                   [&answer](agent::Result<void> result) {
                                       answer = result ? "<success>" : result.error();
                                   });
            return answer + " / " + std::to_string(events->events().size()) + " events";
        });
        EXPECT_EQ(out, c.error + " / 0 events");
    }
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.ibt"));
}

}  // namespace
