/*
 * Stress tests start_watcher and stop_watcher on one WatcherState while files keep appearing.
 * Meanwhile another process holds all but 8 of this user's inotify instances. storm runs worker
 * threads and a file creator until a deadline under a watchdog, and Squeeze samples how many
 * inotify instances this process holds. Each test then expects at most one open instance at a
 * time, plus its own check: known files stay bounded, no path is reported twice, or no restart
 * fails.
 */
#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <thread>

using namespace agent;
using test_support::TempDir;
using watcher_test::touch;

namespace {

using Clock = std::chrono::steady_clock;

// Runs body on `threads` threads and a file creator until the time is up; a run that does
// not end in time is a deadlock and ends the test program.
void storm(int threads, std::chrono::milliseconds duration, const std::function<void(int)>& body,
           const std::function<void(int)>& create) {
    // One deadline shared by every worker and the creator.
    const auto deadline = Clock::now() + duration;
    // Everything runs inside async, so the calling thread can wait with a timeout.
    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                while (Clock::now() < deadline) body(t);
            });
        }
        workers.emplace_back([&] {
            // Capped at 3000 files per storm, one at most every 200 µs.
            for (int n = 0; Clock::now() < deadline && n < 3000; ++n) {
                create(n);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (auto& w : workers) w.join();
    });
    // _Exit ends the process without unwinding: returning would block in the future's destructor
    // while the threads still use references to this frame.
    if (run.wait_for(duration + std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "start/stop storm did not end: deadlock";
        std::_Exit(1);
    }
}

// Another process holds all but 8 of this user's inotify instances, and a sampler records
// the most instances this process holds at once, while the object lives.
class Squeeze {
  public:
    // The message says the limit was reached when the last open was refused with EMFILE or when
    // held plus 8 reaches the limit.
    Squeeze() : hog_(8) {
        std::printf("another process holds %d of the user's %ld inotify instances%s\n", hog_.held(),
                    hog_.limit(),
                    hog_.refusal() == EMFILE || hog_.held() + 8 >= hog_.limit()
                        ? ", leaving 8 to spare"
                        : " (the limit was not reached)");
        // Polls /proc/self/fd once per millisecond, so a spike shorter than one poll may be
        // missed.
        sampler_ = std::thread([this] {
            while (!done_.load()) {
                const int now = watcher_test::inotify_instances_of_this_process();
                // Only the sampler thread writes most_, so this read and store keep a running
                // maximum.
                if (now > most_.load()) most_.store(now);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Squeeze() { stop(); }
    Squeeze(const Squeeze&) = delete;
    Squeeze& operator=(const Squeeze&) = delete;

    // The most instances this process held at once.
    int stop() {
        done_.store(true);
        if (sampler_.joinable()) sampler_.join();
        return most_.load();
    }

  private:
    // Declared first, so the hog is constructed before the sampler starts and destroyed last.
    watcher_test::InstanceHog hog_;
    std::atomic<bool> done_{false};
    std::atomic<int> most_{0};
    std::thread sampler_;
};

void expect_one_instance_at_most(Squeeze& squeeze) {
    const int most = squeeze.stop();
    std::printf("this process held at most %d inotify instance(s) at once\n", most);
    EXPECT_LE(most, 1);
}

}  // namespace

TEST(WatcherStress, StartStopStormsWhileFilesAppear) {
    Squeeze squeeze;
    TempDir a;
    TempDir b;
    auto [app, emitter] = test_support::make_recording_app();
    WatcherState state;
    storm(
        4, std::chrono::milliseconds(1000),
        [&](int t) {
            // Each worker thread has its own generator seeded from its index, and every call picks
            // one of four operations. The start on the missing folder is expected to fail, and its
            // result is discarded.
            thread_local std::minstd_rand random(static_cast<unsigned>(t) + 1);
            switch (random() % 4) {
                case 0:
                    stop_watcher(state);
                    break;
                case 1:
                    static_cast<void>(start_watcher(app, state, b.path()));
                    break;
                case 2:
                    static_cast<void>(start_watcher(app, state, a / "missing"));
                    break;
                default:
                    static_cast<void>(start_watcher(app, state, a.path()));
                    break;
            }
        },
        [&](int n) {
            // Odd n goes to a and even n to b. Every seventh n removes the file of n - 7, which
            // has the same parity and so lies in the same folder; remove's result is ignored.
            touch((n % 2 ? a : b) / ("f" + std::to_string(n) + ".ibt"));
            if (n % 7 == 0)
                std::remove(((n % 2 ? a : b) / ("f" + std::to_string(n - 7) + ".ibt")).c_str());
        });
    stop_watcher(state);
    expect_one_instance_at_most(squeeze);
    // At most 3000 names are created, so the count of known files staying under 10000 shows it did
    // not grow without bound across restarts.
    EXPECT_TRUE(state.known_files->with([](KnownFiles& known) { return known.size(); }) < 10000u);
}

TEST(WatcherStress, RestartsNeverReportAPathTwiceWhileItIsSeeded) {
    Squeeze squeeze;
    TempDir dir;
    auto [app, emitter] = test_support::make_recording_app();
    WatcherState state;
    std::atomic<int> failures{0};
    // Only starts on one folder whose files are never removed: every re-seed holds every
    // path reported so far, so no path may be reported twice.
    storm(
        3, std::chrono::milliseconds(1000),
        [&](int) {
            // Every start here uses an existing folder, so any failure counts against the test.
            if (!start_watcher(app, state, dir.path())) ++failures;
        },
        [&](int n) { touch(dir / ("f" + std::to_string(n) + ".ibt")); });
    stop_watcher(state);
    expect_one_instance_at_most(squeeze);
    EXPECT_EQ(failures.load(), 0);
    // Counts reports per payload path; at() requires every recorded event to carry a path.
    std::map<std::string, int> reports;
    for (const auto& event : emitter->events())
        ++reports[event.payload.at("path").get<std::string>()];
    for (const auto& [path, count] : reports) EXPECT_EQ(count, 1) << path;
}

TEST(WatcherStress, TwoThousandRestartsBackToBack) {
    Squeeze squeeze;
    TempDir dir;
    auto [app, emitter] = test_support::make_recording_app();
    WatcherState state;
    int failures = 0;
    std::string first_failure;
    // 2000 starts in a row with no stop in between; only the first failure's text is kept for the
    // message.
    for (int n = 0; n < 2000; ++n) {
        if (auto started = start_watcher(app, state, dir.path()); !started) {
            if (failures++ == 0) first_failure = started.error();
        }
    }
    EXPECT_EQ(failures, 0) << first_failure;
    // The last watch runs.
    EXPECT_TRUE(watcher_test::settle(*emitter, dir.path()));
    stop_watcher(state);
    expect_one_instance_at_most(squeeze);
}
