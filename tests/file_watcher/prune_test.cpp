/*
 * Tests prune_old_telemetry, which takes a folder and a maximum age in days, deletes files older
 * than that age and returns how many it removed or an error text. The cases cover age boundaries
 * to the second, zero days, future times, and day counts too large to convert to seconds. They
 * also check which entries qualify: a name ending in lowercase ".ibt" after a stem, including
 * links judged by their own time, but not folders or anything inside them. Further cases cover
 * path forms, error texts and two prunes racing. File times are set with set_mtime, and existence
 * is checked without following links.
 */
#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <limits>
#include <thread>

using namespace agent;
using test_support::TempDir;
using watcher_test::set_mtime;
using watcher_test::touch;

namespace {

// Seconds in one day.
constexpr std::int64_t kDay = 86400;

// The clock the command reads: time() may lag it by a clock tick near a second boundary.
std::int64_t wall_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat checks the entry itself, so a link counts as existing on its own, whatever its target.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(PruneOldTelemetry, AgeBoundaries) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The maximum age of 30 days is 2592000 s: a file exactly that old is kept and one a second
    // older is deleted. max / 86400 is 213503982334601 days, whose seconds still fit in 64 bits,
    // and one more day does not. Every large count keeps a file 1000000000 s old, so an
    // overflowing count acts as no limit rather than wrapping.
    const struct {
        const char* name;
        std::uint64_t max_age_days;
        std::int64_t age;  // seconds before now; negative: in the future
        bool deleted;
    } cases[] = {
        {"exactly the maximum age", 30, 30 * kDay, false},
        {"one second more", 30, 30 * kDay + 1, true},
        {"zero days, this second", 0, 0, false},
        {"zero days, last second", 0, 1, true},
        {"future", 0, -3600, false},
        {"the largest day count that fits", max / 86400, 1'000'000'000, false},
        {"a day count whose seconds overflow", max / 86400 + 1, 1'000'000'000, false},
        {"the largest day count", max, 1'000'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command reads the clock itself: repeat when a second boundary fell in between.
        for (int attempt = 0; attempt < 5; ++attempt) {
            TempDir dir;
            const std::int64_t now = wall_seconds();
            touch(dir / "run.ibt");
            set_mtime(dir / "run.ibt", now - c.age, 999999999);
            const auto count = prune_old_telemetry(dir.path(), c.max_age_days);
            // If a second boundary fell while the case ran, the command may have read a different
            // now than the test, so the attempt is discarded. Five discarded attempts leave the
            // case unchecked.
            if (wall_seconds() != now) continue;
            ASSERT_TRUE(count.has_value()) << count.error();
            EXPECT_EQ(*count, c.deleted ? 1u : 0u);
            EXPECT_EQ(exists(dir / "run.ibt"), !c.deleted);
            break;
        }
    }
}

// Of all the entries made, only a.ibt, the read-only b.ibt and old-link.ibt qualify, giving a
// count of 3. Wrong-case and extra extensions, a bare ".ibt", fresh files, a time before 1970,
// subfolders and a folder named old.ibt are all kept, and link targets are never touched.
TEST(PruneOldTelemetry, DeletesOnlyOldIbtFilesAndLinksOfTheFolderItself) {
    TempDir dir;
    TempDir elsewhere;
    const std::int64_t old_time = std::time(nullptr) - 40 * kDay;
    const std::int64_t new_time = std::time(nullptr) - kDay;
    const auto old_file = [&](const std::string& path) {
        touch(path);
        set_mtime(path, old_time);
    };
    for (const char* name :
         {"a.ibt", "b.ibt", "run.IBT", "run.Ibt", "run.ibt.bak", ".ibt", "x.txt"}) {
        old_file(dir / name);
    }
    ASSERT_EQ(::chmod((dir / "b.ibt").c_str(), 0444), 0);  // read-only is deleted too
    touch(dir / "fresh.ibt");
    set_mtime(dir / "fresh.ibt", new_time);
    touch(dir / "pre-1970.ibt");
    // A negative time, five days before 1970, is kept even though it is far older than 30 days.
    set_mtime(dir / "pre-1970.ibt", -5 * kDay);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    old_file(dir / "sub/inner.ibt");
    ASSERT_EQ(::mkdir((dir / "old.ibt").c_str(), 0755), 0);
    old_file(dir / "old.ibt/inside.ibt");
    // Set after inside.ibt is created, because creating an entry updates the folder's own time.
    set_mtime(dir / "old.ibt", old_time);
    // Links are judged by their own time and removed as links.
    touch(elsewhere / "new-target.ibt");
    ASSERT_EQ(::symlink((elsewhere / "new-target.ibt").c_str(), (dir / "old-link.ibt").c_str()), 0);
    // Sets the time of the link itself, so an old link to a new target is deleted and a new link
    // to an old target is kept.
    set_mtime(dir / "old-link.ibt", old_time, 0, /*of_link=*/true);
    old_file(elsewhere / "old-target.ibt");
    ASSERT_EQ(::symlink((elsewhere / "old-target.ibt").c_str(), (dir / "new-link.ibt").c_str()), 0);
    set_mtime(dir / "new-link.ibt", new_time, 0, /*of_link=*/true);

    const auto count = prune_old_telemetry(dir.path(), 30);
    ASSERT_TRUE(count.has_value()) << count.error();
    EXPECT_EQ(*count, 3u);
    for (const char* gone : {"a.ibt", "b.ibt", "old-link.ibt"})
        EXPECT_FALSE(exists(dir / gone)) << gone;
    for (const char* kept :
         {"run.IBT", "run.Ibt", "run.ibt.bak", ".ibt", "x.txt", "fresh.ibt", "pre-1970.ibt",
          "sub/inner.ibt", "old.ibt", "old.ibt/inside.ibt", "new-link.ibt"}) {
        EXPECT_TRUE(exists(dir / kept)) << kept;
    }
    EXPECT_TRUE(exists(elsewhere / "new-target.ibt"));
    EXPECT_TRUE(exists(elsewhere / "old-target.ibt"));
}

TEST(PruneOldTelemetry, FolderAsGivenAndFailureTexts) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
    const std::int64_t old_time = std::time(nullptr) - 10 * kDay;
    const auto old_file = [&](const std::string& path) {
        touch(path);
        set_mtime(path, old_time);
    };
    old_file(dir / "t/a.ibt");
    // A trailing slash and, below, a name relative to the current folder are both accepted and
    // delete the old file.
    EXPECT_EQ(*prune_old_telemetry(dir / "t/", 1), 1u);
    old_file(dir / "t/a.ibt");
    {
        watcher_test::ScopedCwd cwd(dir.path());
        EXPECT_EQ(*prune_old_telemetry("t", 1), 1u);
    }
    // The earlier prunes left t empty, so even a zero-day limit deletes nothing.
    EXPECT_EQ(*prune_old_telemetry(dir / "t", 0), 0u);  // empty folder
    EXPECT_EQ(prune_old_telemetry(dir / "missing", 1).error(), "Path does not exist");
    old_file(dir / "file.ibt");
    // Naming a file rather than a folder gives the system's ENOTDIR text, and the old file is left
    // in place.
    EXPECT_EQ(prune_old_telemetry(dir / "file.ibt", 1).error(), "Not a directory (os error 20)");
    EXPECT_TRUE(exists(dir / "file.ibt"));
}

TEST(PruneOldTelemetry, TwoPrunesAtOnceCountEachDeletionOnce) {
    TempDir dir;
    constexpr int kFiles = 2000;
    const std::int64_t old_time = std::time(nullptr) - 10 * kDay;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir / ("f" + std::to_string(i) + ".ibt");
        touch(path);
        set_mtime(path, old_time);
    }
    std::uint64_t counts[2] = {};
    // An error result counts as 0, so the sum check also fails if either prune returns an error.
    std::thread first([&] { counts[0] = prune_old_telemetry(dir.path(), 1).value_or(0); });
    std::thread second([&] { counts[1] = prune_old_telemetry(dir.path(), 1).value_or(0); });
    first.join();
    second.join();
    // Each of the 2000 deletions must be counted by exactly one thread, and the later listing must
    // find nothing left.
    EXPECT_EQ(counts[0] + counts[1], static_cast<std::uint64_t>(kFiles));
    const auto rest = watcher_test::list_entries(dir.path());
    ASSERT_TRUE(rest.has_value());
    EXPECT_TRUE(rest->empty());
}
