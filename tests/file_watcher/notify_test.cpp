#include "platform/notify/notify.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

using namespace platform::notify;
using test_support::TempDir;
using test_support::write_file;
using watcher_test::touch;
using watcher_test::wait_until;

namespace {

struct Seen {
    EventKind kind;
    std::string path;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
    *os << static_cast<int>(seen.kind) << ":" << seen.path;
}

// Collects what the facility delivers. The handler owns what it writes to: a dropped
// watcher's thread may still call it after the test's own objects are gone.
class Collector {
  public:
    Handler handler() {
        return [state = state_](Delivery delivery) {
            std::lock_guard lock(state->mutex);
            if (auto* event = std::get_if<Event>(&delivery)) {
                for (auto& path : event->paths) state->events.push_back({event->kind, path});
            }
        };
    }
    std::vector<Seen> snapshot() const {
        std::lock_guard lock(state_->mutex);
        return state_->events;
    }
    bool saw(const std::string& path) const {
        std::lock_guard lock(state_->mutex);
        for (const auto& e : state_->events) {
            if (e.path == path) return true;
        }
        return false;
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<Seen> events;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

Watcher watching(Collector& collector, const std::string& path) {
    auto watcher = create_watcher(collector.handler());
    EXPECT_TRUE(watcher.has_value());
    const auto watched = watcher->watch(path);
    EXPECT_TRUE(watched.has_value()) << watched.error();
    return std::move(*watcher);
}

}  // namespace

TEST(Notify, DeliversEachKindWithTheFullPath) {
    TempDir dir;
    Collector collector;
    auto watcher = watching(collector, dir.path());
    const std::string a = dir / "a.ibt";
    const std::string b = dir / "b.ibt";
    touch(a);
    {
        const int fd = ::open(a.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
    ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(::unlink(b.c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    touch(dir / "sub/inner.ibt");  // subfolders are not watched
    touch(dir / "last");
    ASSERT_TRUE(wait_until([&] { return collector.saw(dir / "last"); }));
    EXPECT_THAT(collector.snapshot(),
                testing::ElementsAre(
                    Seen{EventKind::create, a}, Seen{EventKind::access_close_write, a},
                    Seen{EventKind::modify_data, a}, Seen{EventKind::access_close_write, a},
                    Seen{EventKind::modify_metadata, a}, Seen{EventKind::modify_name_from, a},
                    Seen{EventKind::modify_name_to, b}, Seen{EventKind::remove, b},
                    Seen{EventKind::create, dir / "sub"}, Seen{EventKind::create, dir / "last"},
                    Seen{EventKind::access_close_write, dir / "last"}));
}

TEST(Notify, RelativePathIsJoinedToTheCurrentFolder) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
    Collector collector;
    std::optional<Watcher> watcher;
    {
        watcher_test::ScopedCwd cwd(dir.path());
        watcher.emplace(watching(collector, "t"));
    }
    touch(dir / "t/a.ibt");
    ASSERT_TRUE(wait_until([&] { return collector.saw(dir / "t/a.ibt"); }));
}

TEST(Notify, FilePathIsWatchedAlone) {
    TempDir dir;
    touch(dir / "a.ibt");
    Collector collector;
    auto watcher = watching(collector, dir / "a.ibt");
    touch(dir / "b.ibt");
    write_file(dir / "a.ibt", "x");
    ASSERT_TRUE(wait_until([&] { return collector.snapshot().size() >= 2; }));
    for (const auto& seen : collector.snapshot()) EXPECT_EQ(seen.path, dir / "a.ibt");
}

TEST(Notify, DropReturnsAtOnceAndTheThreadReleasesTheHandler) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> weak = token;
    auto watcher = create_watcher([&, token = std::move(token)](Delivery) {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    });
    ASSERT_TRUE(watcher.has_value());
    ASSERT_TRUE(watcher->watch(dir.path()).has_value());
    touch(dir / "a.ibt");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    // The handler is blocked on the thread; dropping must not wait for it.
    { auto dropped = std::move(*watcher); }
    EXPECT_FALSE(weak.expired());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
}

TEST(Notify, FailureTexts) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    Collector collector;
    auto watcher = create_watcher(collector.handler());
    ASSERT_TRUE(watcher.has_value());
    EXPECT_EQ(watcher->watch(dir / "fifo").error(),
              "Input watch path is neither a file nor a directory.");
    EXPECT_EQ(watcher->watch(dir / "missing").error(),
              "Input watch path is neither a file nor a directory.");

    for (const auto& [fault, text] : std::vector<std::pair<test_hooks::Fault, std::string>>{
             {test_hooks::Fault::thread_start, "Error sending to internal channel"},
             {test_hooks::Fault::thread_ends_before_answer,
              "Error receiving from command channel"}}) {
        test_hooks::inject_fault(fault);
        auto faulty = create_watcher(collector.handler());
        ASSERT_TRUE(faulty.has_value());
        EXPECT_EQ(faulty->watch(dir.path()).error(), text);
        // A thread that ended takes no further request.
        EXPECT_EQ(faulty->watch(dir.path()).error(), "Error sending to internal channel");
    }
    test_hooks::inject_fault(test_hooks::Fault::wakeup_signal);
    EXPECT_EQ(create_watcher(collector.handler()).error(), "Failed to create wakeup semaphore.");
}
