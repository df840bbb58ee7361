/*
 * Tests the notify facility through real file operations on temporary folders. A Collector's
 * handler records every path of each delivered Event under a mutex, and the tests poll it with
 * wait_until until an expected path appears, then check the order or set of what arrived. The
 * watching helper creates a watcher on a facility, by default the one from process_facility(), and
 * watches one path. Later tests cover several watchers sharing one folder, a watched folder being
 * removed, drops that race with deliveries, a handler dropping its own watcher, and the error
 * texts returned when a path or an injected fault from facility_failing_once makes a call fail.
 */
#include "platform/notify/notify.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/notify_faults.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace platform::notify;
using test_support::facility_failing_once;
using test_support::NotifyFault;
using test_support::TempDir;
using test_support::write_file;
using watcher_test::touch;
using watcher_test::wait_until;

namespace {

// One delivered path paired with its kind; the defaulted == lets gmock matchers compare whole
// lists of them.
struct Seen {
    EventKind kind;
    std::string path;
    bool operator==(const Seen&) const = default;
};

// gtest finds this printer by argument-dependent lookup and uses it to show mismatches, with the
// kind printed as its integer value.
void PrintTo(const Seen& seen, std::ostream* os) {
    *os << static_cast<int>(seen.kind) << ":" << seen.path;
}

// Collects what the facility delivers on its thread.
class Collector {
  public:
    Handler handler() {
        // Captures the shared State by value, so the recorded events stay alive while the
        // facility's thread still holds the handler. Deliveries that are not Events are ignored,
        // and an Event carrying several paths becomes one Seen per path, in order.
        return [state = state_](Delivery delivery) {
            std::lock_guard lock(state->mutex);
            if (auto* event = std::get_if<Event>(&delivery)) {
                for (auto& path : event->paths) state->events.push_back({event->kind, path});
            }
        };
    }
    // Copies the events under the lock, so the caller can inspect them without racing the delivery
    // thread.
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

// Failures are reported as non-fatal expectations because a function returning a value cannot use
// ASSERT; the watch error text is streamed into the message.
Watcher watching(Collector& collector, const std::string& path,
                 const std::shared_ptr<Facility>& facility = process_facility()) {
    auto watcher = create_watcher(facility, collector.handler());
    EXPECT_TRUE(watcher.has_value());
    const auto watched = watcher->watch(path);
    EXPECT_TRUE(watched.has_value()) << watched.error();
    return std::move(*watcher);
}

}  // namespace

// The expected list shows how each operation is reported. A creation is followed by a close-write.
// An append gives modify_data and then a close-write. chmod gives modify_metadata. A rename inside
// the folder gives the old name and then the new one. A move in reads as a create, and a move out
// reports only the old name. mkdir reports the subfolder but nothing made inside it.
TEST(Notify, DeliversEachKindWithTheFullPath) {
    TempDir dir;
    TempDir elsewhere;
    // Created before the watch starts, so its creation is never delivered; only its later moves
    // into and out of the folder are.
    touch(elsewhere / "in.ibt");
    Collector collector;
    auto watcher = watching(collector, dir.path());
    const std::string a = dir / "a.ibt";
    const std::string b = dir / "b.ibt";
    touch(a);
    {
        // Opens without O_CREAT, so the one-byte write gives modify_data and the close gives the
        // second access_close_write for a.
        const int fd = ::open(a.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
    ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(::unlink(b.c_str()), 0);
    // Moved in from another folder: a creation; moved out: the old name alone.
    ASSERT_EQ(::rename((elsewhere / "in.ibt").c_str(), (dir / "in.ibt").c_str()), 0);
    ASSERT_EQ(::rename((dir / "in.ibt").c_str(), (elsewhere / "out.ibt").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    touch(dir / "sub/inner.ibt");  // subfolders are not watched
    touch(dir / "last");
    // "last" is the final change; because events arrive in order, seeing it means every earlier
    // event is already in the snapshot.
    ASSERT_TRUE(wait_until([&] { return collector.saw(dir / "last"); }));
    EXPECT_THAT(collector.snapshot(),
                testing::ElementsAre(
                    Seen{EventKind::create, a}, Seen{EventKind::access_close_write, a},
                    Seen{EventKind::modify_data, a}, Seen{EventKind::access_close_write, a},
                    Seen{EventKind::modify_metadata, a}, Seen{EventKind::modify_name_from, a},
                    Seen{EventKind::modify_name_to, b}, Seen{EventKind::remove, b},
                    Seen{EventKind::create, dir / "in.ibt"},
                    Seen{EventKind::modify_name_from, dir / "in.ibt"},
                    Seen{EventKind::create, dir / "sub"}, Seen{EventKind::create, dir / "last"},
                    Seen{EventKind::access_close_write, dir / "last"}));
}

// The ScopedCwd block ends before the file is touched, so the full path that arrives shows "t" was
// resolved against the folder current when watch was called.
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
    // Every event that arrives must name a.ibt, so the creation of b.ibt beside it must never
    // show.
    for (const auto& seen : collector.snapshot()) EXPECT_EQ(seen.path, dir / "a.ibt");
}

// a and b watch the folder and c watches only c.ibt inside it, so c.ibt's change must reach all
// three while "one" reaches only a and b.
TEST(Notify, WatchersOfOneFolderShareItsWatch) {
    TempDir dir;
    touch(dir / "c.ibt");
    Collector a;
    Collector b;
    Collector c;
    std::optional<Watcher> first(watching(a, dir.path()));
    std::optional<Watcher> second(watching(b, dir.path()));
    std::optional<Watcher> file(watching(c, dir / "c.ibt"));
    touch(dir / "one");
    write_file(dir / "c.ibt", "x");
    ASSERT_TRUE(wait_until([&] { return c.saw(dir / "c.ibt"); }));
    ASSERT_TRUE(wait_until([&] { return b.saw(dir / "c.ibt"); }));
    ASSERT_TRUE(wait_until([&] { return a.saw(dir / "c.ibt"); }));
    EXPECT_TRUE(a.saw(dir / "one"));
    EXPECT_TRUE(b.saw(dir / "one"));
    EXPECT_FALSE(c.saw(dir / "one"));

    // Each drop leaves the others' deliveries as they were; the last one ends the watch.
    first.reset();
    touch(dir / "two");
    ASSERT_TRUE(wait_until([&] { return b.saw(dir / "two"); }));
    // After its drop, a gets nothing more, while b still sees the same change.
    EXPECT_FALSE(a.saw(dir / "two"));
    second.reset();
    // With both folder watchers gone, c's watch on the file must still deliver.
    const auto before = c.snapshot().size();
    write_file(dir / "c.ibt", "y");
    ASSERT_TRUE(wait_until([&] { return c.snapshot().size() > before; }));
    file.reset();

    Collector d;
    auto again = watching(d, dir.path());
    touch(dir / "three");
    ASSERT_TRUE(wait_until([&] { return d.saw(dir / "three"); }));
    // After three watches were made and dropped and a new one started, the process holds exactly
    // one inotify instance.
    EXPECT_EQ(watcher_test::inotify_instances_of_this_process(), 1);
}

TEST(Notify, AFolderThatIsRemovedEndsItsWatch) {
    TempDir dir;
    const std::string sub = dir / "sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    Collector collector;
    auto gone = watching(collector, sub);
    ASSERT_EQ(::rmdir(sub.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return collector.saw(sub); }));
    // Removing the watched folder itself is delivered as a remove of the folder's own path.
    EXPECT_THAT(collector.snapshot(), testing::Contains(Seen{EventKind::remove, sub}));
    // Watching the folder made again under the same path works, the dead watch still held.
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    Collector fresh;
    auto watcher = watching(fresh, sub);
    touch(sub + "/a");
    ASSERT_TRUE(wait_until([&] { return fresh.saw(sub + "/a"); }));
    // The first watcher still holds its ended watch, and nothing from the new folder reaches it.
    EXPECT_FALSE(collector.saw(sub + "/a"));
}

// A writer thread keeps creating and removing 50 names, so deliveries are in flight whenever a
// watcher is dropped. In each of 100 rounds a later watcher's flush file must arrive, which shows
// the thread has moved past that point, and no call may have begun after the drop returned.
TEST(Notify, NoCallStartsOnceTheDropHasReturned) {
    TempDir dir;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; !stop.load(); ++n) {
            const std::string path = dir / ("f" + std::to_string(n % 50));
            touch(path);
            std::remove(path.c_str());
        }
    });
    struct Probe {
        std::atomic<bool> dropped{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
    };
    for (int round = 0; round < 100; ++round) {
        auto probe = std::make_shared<Probe>();
        // Used to count the owners of Probe, so the test can tell whether the handler's copy was
        // released.
        std::weak_ptr<Probe> held = probe;
        auto watcher = create_watcher([probe](Delivery) {
            if (probe->dropped.load()) ++probe->late;
            ++probe->calls;
        });
        ASSERT_TRUE(watcher.has_value());
        ASSERT_TRUE(watcher->watch(dir.path()).has_value());
        // The test keeps its own reference and gives up the original, so that after the drop only
        // the handler's copy could add to the use count.
        const auto seen = probe;
        probe.reset();
        ASSERT_TRUE(wait_until([&] { return seen->calls.load() > 0; }));
        { auto dropped = std::move(*watcher); }
        // Set only after the destroying block has returned, so any call that sees it began after
        // the drop.
        seen->dropped.store(true);
        // The handler was released by the drop; what the thread still reads for this watch
        // reaches nobody.
        EXPECT_EQ(held.use_count(), 1);
        Collector flush;
        auto later = watching(flush, dir.path());
        touch(dir / "flush");
        ASSERT_TRUE(wait_until([&] { return flush.saw(dir / "flush"); }));
        // late counts handler calls that started after the drop; it must be zero in every round.
        ASSERT_EQ(seen->late.load(), 0) << "round " << round;
    }
    stop.store(true);
    writer.join();
}

// The first call sleeps 200 ms, and the drop happens during that sleep. finished being true right
// after the drop proves the drop waited for the call, and the expired token proves the drop
// destroyed the handler.
TEST(Notify, DropWaitsForTheCallInProgress) {
    TempDir dir;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> weak = token;
    auto watcher = create_watcher([&, token = std::move(token)](Delivery) {
        // exchange lets only the first call sleep; any later call returns at once.
        if (entered.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished.store(true);
    });
    ASSERT_TRUE(watcher.has_value());
    ASSERT_TRUE(watcher->watch(dir.path()).has_value());
    touch(dir / "a.ibt");
    ASSERT_TRUE(wait_until([&] { return entered.load(); }));
    { auto dropped = std::move(*watcher); }
    // Checked right after the drop returns, with no waiting.
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(weak.expired());
}

// The handler holds the only reference to Held, which owns the watcher, so resetting the optional
// drops the watcher from inside its own call. The drop cannot wait for that call the way the
// previous test shows a drop waiting, and the test ends only if it returns.
TEST(Notify, AHandlerMayDropItsOwnWatcher) {
    TempDir dir;
    struct Held {
        std::mutex mutex;
        std::optional<Watcher> watcher;
    };
    auto held = std::make_shared<Held>();
    std::weak_ptr<Held> weak = held;
    // Kept outside Held, so the call count can still be read after Held and the handler are gone.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto created = create_watcher([held, calls](Delivery) {
        ++*calls;
        std::lock_guard lock(held->mutex);
        // Takes the same mutex as the emplace, so the handler cannot reset the optional while the
        // watcher is being moved in.
        held->watcher.reset();
    });
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->watch(dir.path()).has_value());
    {
        std::lock_guard lock(held->mutex);
        held->watcher.emplace(std::move(*created));
    }
    held.reset();  // the handler holds the last reference, and so its own watcher
    touch(dir / "a");
    touch(dir / "b");
    // Released when its call returned; the changes that followed reached nobody.
    ASSERT_TRUE(wait_until([&] { return weak.expired(); }));
    Collector flush;
    auto later = watching(flush, dir.path());
    touch(dir / "flush");
    ASSERT_TRUE(wait_until([&] { return flush.saw(dir / "flush"); }));
    // Exactly one call: once the handler dropped its watcher, no later change reached it, and the
    // flush watcher shows later changes were being delivered.
    EXPECT_EQ(calls->load(), 1);
}

// A FIFO and a missing path give the same text. A fault on thread start fails every watch of that
// watcher, but not the next watcher on the same facility. A fault on the wakeup signal makes
// create_watcher itself fail.
TEST(Notify, FailureTexts) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    Collector collector;
    {
        auto watcher = create_watcher(collector.handler());
        ASSERT_TRUE(watcher.has_value());
        EXPECT_EQ(watcher->watch(dir / "fifo").error(),
                  "Input watch path is neither a file nor a directory.");
        EXPECT_EQ(watcher->watch(dir / "missing").error(),
                  "Input watch path is neither a file nor a directory.");
    }
    // A fault strikes the first start of a facility.
    const auto no_thread = facility_failing_once(NotifyFault::thread_start);
    {
        auto faulty = create_watcher(no_thread, collector.handler());
        ASSERT_TRUE(faulty.has_value());
        // The second call on the same watcher fails again: the failed start stays with that
        // watcher.
        EXPECT_EQ(faulty->watch(dir.path()).error(), "Error sending to internal channel");
        EXPECT_EQ(faulty->watch(dir.path()).error(), "Error sending to internal channel");
        // The next watcher starts the thread.
        auto next = create_watcher(no_thread, collector.handler());
        ASSERT_TRUE(next.has_value());
        // The fault strikes only once, so a new watcher on the same facility starts the thread and
        // its watch succeeds.
        EXPECT_TRUE(next->watch(dir.path()).has_value());
    }
    const auto no_signal = facility_failing_once(NotifyFault::wakeup_signal);
    EXPECT_EQ(create_watcher(no_signal, collector.handler()).error(),
              "Failed to create wakeup semaphore.");
    // After the one failed create, the same faulting facility creates a watcher that delivers
    // normally.
    auto after = watching(collector, dir.path(), no_signal);
    touch(dir / "a");
    EXPECT_TRUE(wait_until([&] { return collector.saw(dir / "a"); }));
}
