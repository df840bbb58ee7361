#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/notify_faults.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

using namespace agent;
using test_support::TempDir;
using test_support::write_file;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using watcher_test::reported_names;
using watcher_test::settle;
using watcher_test::touch;
using watcher_test::wait_until;

namespace {

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

std::vector<std::string> known(WatcherState& state) {
    return state.known_files->with(
        [](KnownFiles& set) { return std::vector<std::string>(set.begin(), set.end()); });
}

bool watching(WatcherState& state) {
    return state.watcher->with(
        [](std::optional<platform::notify::Watcher>& w) { return w.has_value(); });
}

class WatchTest : public testing::Test {
  protected:
    WatchTest() : recording_(test_support::make_recording_app()) {}
    const platform::AppHandle& app() const { return recording_.first; }
    test_support::RecordingEmitter& emitter() { return *recording_.second; }

    std::pair<platform::AppHandle, std::shared_ptr<test_support::RecordingEmitter>> recording_;
    WatcherState state_;
    TempDir dir_;
};

}  // namespace

TEST_F(WatchTest, ReportsOnlyNewIbtEntriesOfTheFolderItself) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> before;  // runs before the start
        std::function<void(const std::string&)> during;
        std::vector<std::string> reported;
    };
    const auto mk = [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); };
    TempDir elsewhere;
    const std::vector<Case> cases = {
        {"new file", {}, [](auto& d) { touch(d + "/a.ibt"); }, {"a.ibt"}},
        {"other names",
         {},
         [](auto& d) {
             for (const char* n : {"a.IBT", "a.ibt.tmp", ".ibt", "a.txt", "ibt"})
                 touch(d + "/" + n);
         },
         {}},
        {"rename to .ibt",
         {},
         [](auto& d) {
             touch(d + "/a.tmp");
             ASSERT_EQ(::rename((d + "/a.tmp").c_str(), (d + "/a.ibt").c_str()), 0);
         },
         {}},
        {"moved in from another folder",
         [&](auto&) { touch(elsewhere / "m.ibt"); },
         [&](auto& d) {
             ASSERT_EQ(::rename((elsewhere / "m.ibt").c_str(), (d + "/m.ibt").c_str()), 0);
         },
         {"m.ibt"}},
        {"moved out to another folder and back",
         [](auto& d) { touch(d + "/b.ibt"); },
         [&](auto& d) {
             ASSERT_EQ(::rename((d + "/b.ibt").c_str(), (elsewhere / "b.ibt").c_str()), 0);
             ASSERT_EQ(::rename((elsewhere / "b.ibt").c_str(), (d + "/b.ibt").c_str()), 0);
         },
         {}},
        {"subfolder", {}, [&](auto& d) { mk(d + "/x.ibt"); }, {"x.ibt"}},
        {"file in a subfolder",
         [&](auto& d) { mk(d + "/sub"); },
         [](auto& d) { touch(d + "/sub/a.ibt"); },
         {}},
        {"present at the start, deleted and created again",
         [](auto& d) { touch(d + "/a.ibt"); },
         [](auto& d) {
             write_file(d + "/a.ibt", "more");
             ASSERT_EQ(::unlink((d + "/a.ibt").c_str()), 0);
             touch(d + "/a.ibt");
         },
         {}},
        {"created, written, deleted and created again",
         {},
         [](auto& d) {
             write_file(d + "/a.ibt", "x");
             write_file(d + "/a.ibt", "y");
             ASSERT_EQ(::unlink((d + "/a.ibt").c_str()), 0);
             touch(d + "/a.ibt");
         },
         {"a.ibt"}},
        {"links",
         [&](auto&) { write_file(elsewhere / "id_rsa", "secret"); },
         [&](auto& d) {
             const std::string key = elsewhere / "id_rsa";
             ASSERT_EQ(::symlink(key.c_str(), (d + "/key.ibt").c_str()), 0);
             ASSERT_EQ(::link(key.c_str(), (d + "/hard.ibt").c_str()), 0);
             ASSERT_EQ(::symlink("/proc/self/environ", (d + "/environ.ibt").c_str()), 0);
             ASSERT_EQ(::symlink(key.c_str(), (d + "/planted.ibt").c_str()), 0);
             static_cast<void>(::lchown((d + "/planted.ibt").c_str(), 65534, 65534));
         },
         {}},
        {"a link, then a file of that name",
         {},
         [&](auto& d) {
             ASSERT_EQ(::symlink("/proc/self/environ", (d + "/a.ibt").c_str()), 0);
             ASSERT_TRUE(settle(emitter(), d, "y-sentinel.ibt"));
             ASSERT_EQ(::unlink((d + "/a.ibt").c_str()), 0);
             touch(d + "/a.ibt");
         },
         {"y-sentinel.ibt", "a.ibt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        emitter().clear();
        if (c.before) c.before(dir.path());
        ASSERT_TRUE(start_watcher(app(), state_, dir.path()).has_value());
        c.during(dir.path());
        ASSERT_TRUE(settle(emitter(), dir.path()));
        auto expected = c.reported;
        expected.push_back("zz-sentinel.ibt");
        EXPECT_EQ(reported_names(emitter()), expected);
        stop_watcher(state_);
    }
}

TEST_F(WatchTest, EventPayloadIsPathThenName) {
    ASSERT_TRUE(start_watcher(app(), state_, dir_.path()).has_value());
    touch(dir_ / "a.ibt");
    ASSERT_TRUE(wait_until([&] { return !emitter().events().empty(); }));
    const auto event = emitter().events().front();
    EXPECT_EQ(event.name, "ibt-created");
    EXPECT_EQ(event.payload.dump(), R"({"path":")" + dir_.path() + R"(/a.ibt","name":"a.ibt"})");
}

TEST_F(WatchTest, SeedsEveryEntryOneLevelDeepWithoutReadingMetadata) {
    touch(dir_ / "a.ibt");
    touch(dir_ / "b.txt");
    make_dir(dir_ / "sub");
    touch(dir_ / "sub/c.ibt");
    ASSERT_TRUE(start_watcher(app(), state_, dir_.path() + "/").has_value());
    EXPECT_THAT(known(state_), UnorderedElementsAre(dir_ / "a.ibt", dir_ / "b.txt", dir_ / "sub"));
    stop_watcher(state_);
    EXPECT_TRUE(known(state_).empty());
    EXPECT_FALSE(watching(state_));
    stop_watcher(state_);  // nothing running: still fine
}

TEST_F(WatchTest, SecondStartReseedsFromTheFolder) {
    ASSERT_TRUE(start_watcher(app(), state_, dir_.path()).has_value());
    touch(dir_ / "kept.ibt");
    touch(dir_ / "gone.ibt");
    ASSERT_TRUE(settle(emitter(), dir_.path(), "s1.ibt"));
    ASSERT_EQ(::unlink((dir_ / "gone.ibt").c_str()), 0);
    emitter().clear();

    ASSERT_TRUE(start_watcher(app(), state_, dir_.path()).has_value());
    EXPECT_THAT(known(state_), UnorderedElementsAre(dir_ / "kept.ibt", dir_ / "s1.ibt"));
    write_file(dir_ / "kept.ibt", "more");  // reported before, still present: not again
    touch(dir_ / "gone.ibt");               // forgotten by the re-seed: reported again
    ASSERT_TRUE(settle(emitter(), dir_.path(), "s2.ibt"));
    EXPECT_THAT(reported_names(emitter()), ElementsAre("gone.ibt", "s2.ibt"));
}

TEST_F(WatchTest, AnotherFolderReplacesTheWatch) {
    TempDir other;
    touch(other / "o.ibt");
    ASSERT_TRUE(start_watcher(app(), state_, dir_.path()).has_value());
    ASSERT_TRUE(start_watcher(app(), state_, other.path()).has_value());
    EXPECT_THAT(known(state_), ElementsAre(other / "o.ibt"));
    touch(dir_ / "old-folder.ibt");
    ASSERT_TRUE(settle(emitter(), other.path()));
    EXPECT_THAT(reported_names(emitter()), ElementsAre("zz-sentinel.ibt"));
}

TEST_F(WatchTest, MissingPathStopsTheRunningWatchAndKeepsTheSet) {
    touch(dir_ / "a.ibt");
    ASSERT_TRUE(start_watcher(app(), state_, dir_.path()).has_value());
    EXPECT_EQ(start_watcher(app(), state_, dir_ / "missing").error(), "Path does not exist");
    EXPECT_EQ(start_watcher(app(), state_, "").error(), "Path does not exist");
    EXPECT_FALSE(watching(state_));
    EXPECT_THAT(known(state_), ElementsAre(dir_ / "a.ibt"));
    touch(dir_ / "after-stop.ibt");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(emitter().events().empty());
    stop_watcher(state_);  // no watch running: the set is emptied all the same
    EXPECT_TRUE(known(state_).empty());
}

TEST_F(WatchTest, FilePathIsAcceptedAndWatchedAlone) {
    touch(dir_ / "a.ibt");
    ASSERT_TRUE(start_watcher(app(), state_, dir_ / "a.ibt").has_value());
    EXPECT_TRUE(known(state_).empty());
    touch(dir_ / "b.ibt");
    write_file(dir_ / "a.ibt", "x");  // close after writing: the watched file itself
    ASSERT_TRUE(wait_until([&] { return !emitter().events().empty(); }));
    EXPECT_THAT(reported_names(emitter()), ElementsAre("a.ibt"));
}

TEST_F(WatchTest, RelativePathSeedsInTheFormTheEventsTake) {
    make_dir(dir_ / "t");
    touch(dir_ / "t/a.ibt");
    {
        watcher_test::ScopedCwd cwd(dir_.path());
        ASSERT_TRUE(start_watcher(app(), state_, "t").has_value());
        EXPECT_THAT(known(state_), ElementsAre(dir_ / "t/a.ibt"));
    }
    // Present at the start: neither its rewrite nor its re-creation is new.
    write_file(dir_ / "t/a.ibt", "more");
    ASSERT_EQ(::unlink((dir_ / "t/a.ibt").c_str()), 0);
    touch(dir_ / "t/a.ibt");
    ASSERT_TRUE(settle(emitter(), dir_ / "t"));
    const auto events = emitter().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().payload.at("path"), dir_ / "t/zz-sentinel.ibt");
}

TEST_F(WatchTest, FailureTextsLeaveNoWatchAndTheNewSeed) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    touch(dir_ / "a.ibt");
    using test_support::NotifyFault;
    const struct {
        std::optional<NotifyFault> fault;
        std::string path;
        std::string text;
    } cases[] = {
        {std::nullopt, dir_ / "fifo", "Input watch path is neither a file nor a directory."},
        {NotifyFault::wakeup_signal, dir_.path(), "Failed to create wakeup semaphore."},
        {NotifyFault::thread_start, dir_.path(), "Error sending to internal channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(start_watcher(app(), state_, dir_.path()).has_value());
        state_.facility = c.fault ? test_support::facility_failing_once(*c.fault)
                                  : platform::notify::make_facility();
        EXPECT_EQ(start_watcher(app(), state_, c.path).error(), c.text);
        EXPECT_FALSE(watching(state_));
        if (c.path == dir_.path()) {
            EXPECT_THAT(known(state_), UnorderedElementsAre(dir_ / "a.ibt", dir_ / "fifo"));
        }
    }
}

TEST_F(WatchTest, CurrentFolderThatCannotBeReadFailsARelativeWatch) {
    make_dir(dir_ / "cwd");
    watcher_test::ScopedCwd cwd(dir_ / "cwd");
    ASSERT_EQ(::rmdir((dir_ / "cwd").c_str()), 0);
    EXPECT_EQ(start_watcher(app(), state_, ".").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(watching(state_));
}

// Root opens any folder. When the tests run as root, this thread alone takes the identity of
// "nobody" while it starts the watch: a raw setresuid changes only the calling thread, and the
// watch opens the folder on the calling thread.
TEST_F(WatchTest, FolderThatCannotBeOpenedForWatchingIsNotFound) {
    const std::string locked = dir_ / "locked";
    make_dir(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // A facility of the test's own, whose thread starts now, under the test's own identity.
    state_.facility = platform::notify::make_facility();
    const auto thread_holder =
        platform::notify::create_watcher(state_.facility, [](platform::notify::Delivery) {});
    ASSERT_TRUE(thread_holder.has_value());
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::syscall(SYS_setresuid, -1, 65534, -1), 0);
    }
    std::string out;
    struct stat st {};
    if (::stat(locked.c_str(), &st) != 0) {
        out = "skip: the temporary folder is not reachable by an unprivileged user";
    } else if (DIR* readable = ::opendir(locked.c_str())) {
        ::closedir(readable);
        out = "skip: the folder stays readable";
    } else {
        auto started = start_watcher(app(), state_, locked);
        out = started ? std::string("<watching>") : started.error();
    }
    if (as_root) {
        ASSERT_EQ(::syscall(SYS_setresuid, -1, 0, -1), 0);
    }
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);
    EXPECT_EQ(out, "Error in watcher: Path not found about [\"" + locked + "\"]");
    EXPECT_FALSE(watching(state_));
}

TEST_F(WatchTest, NoInotifyInstanceGivesErrorInWatcher) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime opens descriptors of its own (its memory checks use a "
                    "pipe), so a descriptor limit of one spare breaks the runtime, not the watcher";
#endif
    // A facility's first watcher starts its thread but makes no inotify instance yet; with no
    // descriptor to spare, the first watch cannot open one.
    state_.facility = platform::notify::make_facility();
    ASSERT_TRUE(platform::notify::create_watcher(state_.facility, [](platform::notify::Delivery) {
                }).has_value());
    const platform::AppHandle& handle = app();  // nothing under the limit may need a descriptor
    const std::string path = dir_.path();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto result = start_watcher(handle, state_, path);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Error in watcher: System error: Too many open files (os error 24) about [\"" +
                  dir_.path() + "\"]");
    EXPECT_FALSE(watching(state_));
}

namespace {

// Holds the facility's thread inside the first emission until released.
class BlockingEmitter final : public platform::EventEmitter {
  public:
    bool emit_all(std::string_view event, const platform::Json& payload) override {
        std::unique_lock lock(mutex_);
        names_.push_back(payload.at("name").get<std::string>());
        static_cast<void>(event);
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        return true;
    }
    bool wait_for_first() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !names_.empty(); });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    bool saw(const std::string& name) {
        std::lock_guard lock(mutex_);
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::string> names_;
};

}  // namespace

TEST(WatchOverflow, LostChangesGiveOneWatcherErrorLine) {
    TempDir dir;
    auto emitter = std::make_shared<BlockingEmitter>();
    platform::AppHandle app(emitter, std::make_shared<platform::ManagedState>());
    WatcherState state;
    ASSERT_TRUE(start_watcher(app, state, dir.path()).has_value());
    touch(dir / "first.ibt");
    ASSERT_TRUE(emitter->wait_for_first());
    // Two changes per file while the thread is held: more than the kernel queue holds.
    const long limit = std::stol(test_support::read_file("/proc/sys/fs/inotify/max_queued_events"));
    for (long i = 0; i < limit / 2 + 64; ++i) touch(dir / ("f" + std::to_string(i)));
    testing::internal::CaptureStdout();
    emitter->release();
    // A change made while the queue is still full is lost too: retry until one arrives.
    bool delivered = false;
    for (int n = 0; n < 100 && !delivered; ++n) {
        const std::string name = "after" + std::to_string(n) + ".ibt";
        touch(dir / name);
        delivered = wait_until([&] { return emitter->saw(name); }, std::chrono::milliseconds(200));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(
        out,
        "watcher error: General failure: Event queue overflowed; changes were lost. about [\"" +
            dir.path() + "\"]\n");
}
