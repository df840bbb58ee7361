// upload_ibt_file refuses paths that are no regular file, or that reach a file through a
// link, at the read, before any event: it neither waits on a FIFO nor reads a device without
// end, nor posts what a link leads to.
#include "src/commands/upload/upload.hpp"
#include "tests/support/child.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/temp_dir.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(UploadNonRegular, RefusedAtTheReadWithNoEventAndNothingSent) {
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.ibt").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.ibt");
    fs::create_symlink("fifo.ibt", dir / "link-to-fifo.ibt");
    fs::create_symlink("folder.ibt", dir / "link-to-folder.ibt");
    fs::create_symlink("/dev/zero", dir / "link-to-zero.ibt");
    fs::create_symlink("/dev/null", dir / "link-to-null.ibt");
    // What a page that uploads every announced file would post through a link.
    fs::create_directory(dir / ".ssh");
    test_support::write_file(dir / ".ssh/id_rsa", "secret");
    fs::create_symlink(dir / ".ssh/id_rsa", dir / "key.ibt");
    fs::create_hard_link(dir / ".ssh/id_rsa", dir / "hard.ibt");
    fs::create_symlink("/proc/self/environ", dir / "environ.ibt");
    // Planted by another user in a folder both can write.
    fs::create_symlink(dir / ".ssh/id_rsa", dir / "planted.ibt");
    const bool planted = ::lchown((dir / "planted.ibt").c_str(), 65534, 65534) == 0;
    // Devices under a telemetry name, where this user may make them and the file system lets
    // them be opened (not mounted nodev).
    const bool devices = [&] {
        if (::mknod((dir / "null.ibt").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
            ::mknod((dir / "zero.ibt").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
            return false;
        }
        const int fd = ::open((dir / "null.ibt").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }();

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
    const std::string linked = "Not a telemetry file: links are not uploaded";
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases = {
        {dir / "fifo.ibt", refused},  // no writer: a blocking open would wait for one
        {dir / "link-to-fifo.ibt", linked},
        {dir / "link-to-null.ibt", linked},
        {"/dev/null", "Not a telemetry file: only .ibt files are uploaded"},
        {dir / "folder.ibt", directory},
        {dir / "link-to-folder.ibt", linked},
        {dir / "key.ibt", linked},
        {dir / "hard.ibt", linked},  // a second name of the key: two links
        {dir / "environ.ibt", linked},
    };
    if (planted) cases.push_back({dir / "planted.ibt", linked});
    if (devices) cases.push_back({dir / "null.ibt", refused});  // would upload as an empty file
    // Should a refusal fail, these reads grow their buffer until memory runs out, which only
    // the address-space cap of a build without sanitizers turns into a quick failure.
    if (!test_support::kSanitized) {
        cases.push_back({dir / "link-to-zero.ibt", linked});
        if (devices) cases.push_back({dir / "zero.ibt", refused});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An alarm ends a child that waits, and the address-space cap one whose memory grows
        // without bound; either fails the comparison.
        const std::string out = test_support::in_child(
            [&] {
                auto [app, events] = test_support::make_recording_app();
                // A refused read answers at once, on this thread, before anything is sent.
                std::string answer = "<no answer>";
                agent::upload_ibt_file(app, c.path, endpoint, std::nullopt,
                                       [&answer](agent::Result<void> result) {
                                           answer = result ? "<success>" : result.error();
                                       });
                return answer + " / " + std::to_string(events->events().size()) + " events";
            },
            {.deadline_seconds = 60, .cap_address_space = true});
        EXPECT_EQ(out, c.error + " / 0 events");
    }
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.ibt"));
}

}  // namespace
