/*
 * Tests how the file watcher lists the .ibt entries of one folder, through list_entries from the
 * test support and through list_ibt_files_json. Only the folder's own entries whose names end in
 * ".ibt" are listed. Each entry's size and modification time come from the entry itself, without
 * following links, and times before 1970 come out as 0. The folder text is kept as given in every
 * path, and a name that is not valid UTF-8 gets a fallback. The JSON text must equal what the JSON
 * library writes for the same entries, and a big folder must keep folder order.
 */
#include "src/commands/common/paths.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"
#include "tests/file_watcher/support.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace agent;
using test_support::TempDir;
using test_support::write_file;
using watcher_test::list_entries;
using watcher_test::ListedEntry;
using watcher_test::set_mtime;
using watcher_test::touch;

namespace {

// Keyed by name so tests can look entries up and see them sorted; a repeated name would keep only
// the last entry.
std::map<std::string, ListedEntry> by_name(const std::vector<ListedEntry>& entries) {
    std::map<std::string, ListedEntry> out;
    for (const auto& e : entries) out[e.name] = e;
    return out;
}

// lstat describes a link itself rather than its target. On failure the test is marked failed and a
// zeroed stat comes back.
struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

TEST(ListIbtFiles, FailureTexts) {
    TempDir dir;
    touch(dir / "file.ibt");
    EXPECT_EQ(list_entries(dir / "missing").error(), "Path does not exist");
    // An empty path is reported like a missing one.
    EXPECT_EQ(list_entries("").error(), "Path does not exist");
    EXPECT_EQ(list_entries(dir / "file.ibt").error(), "Not a directory (os error 20)");
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
    // An existing folder without entries succeeds with an empty list rather than an error.
    const auto empty = list_entries(dir / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(ListIbtFiles, ListsIbtEntriesOfTheFolderItselfWithTheirOwnMetadata) {
    TempDir dir;
    write_file(dir / "b.ibt", "12345");
    // None of these count: matching is case-sensitive, the suffix must end the name, and a name
    // that is only ".ibt" is left out.
    for (const char* name : {"A.IBT", "c.ibt.bak", ".ibt", "plain"}) touch(dir / name);
    // A directory named like a file is listed, with its own lstat size and time.
    ASSERT_EQ(::mkdir((dir / "d.ibt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // Entries in subfolders are not listed, because only the folder itself is read.
    touch(dir / "sub/inner.ibt");
    ASSERT_EQ(::symlink("b.ibt", (dir / "e.ibt").c_str()), 0);
    // The link's own time is set to 1000, apart from its target's time, so the test can show that
    // the listing reads the link.
    set_mtime(dir / "e.ibt", 1000, 0, /*of_link=*/true);
    // A name that is not valid UTF-8 (0xFF never occurs in UTF-8) is listed under the fallback
    // name session.ibt.
    touch(dir / "\xff\xfe.ibt");

    const auto listed = list_entries(dir.path());
    ASSERT_TRUE(listed.has_value());
    const auto names = by_name(*listed);
    std::vector<std::string> keys;
    for (const auto& [name, entry] : names) keys.push_back(name);
    EXPECT_THAT(keys, testing::ElementsAre("b.ibt", "d.ibt", "e.ibt", "session.ibt"));
    EXPECT_EQ(names.at("b.ibt").path, dir / "b.ibt");
    EXPECT_EQ(names.at("b.ibt").size, 5u);
    EXPECT_EQ(names.at("d.ibt").size, static_cast<std::uint64_t>(lstat_of(dir / "d.ibt").st_size));
    EXPECT_EQ(names.at("d.ibt").modified_epoch,
              static_cast<std::uint64_t>(lstat_of(dir / "d.ibt").st_mtim.tv_sec));
    EXPECT_EQ(names.at("e.ibt").size, 5u);  // the link's own size: its target text "b.ibt"
    EXPECT_EQ(names.at("e.ibt").modified_epoch, 1000u);
    // Its path does not keep the raw bytes either; the invalid bytes appear replaced, so the path
    // is valid UTF-8 too.
    EXPECT_EQ(names.at("session.ibt").path, dir / "\xEF\xBF\xBD\xEF\xBF\xBD.ibt");
}

TEST(ListIbtFiles, TimesAndSizesOverTheWholeRange) {
    TempDir dir;
    // Times before 1970, including one a century back with half a second, come out as 0. A
    // fraction of a second is dropped, so 1.9 seconds gives 1. 4102444800, beyond the 32-bit
    // signed range, comes through whole.
    const struct {
        const char* name;
        std::int64_t seconds;
        long nanoseconds;
        std::uint64_t epoch;
    } times[] = {
        {"before-1970.ibt", -1, 0, 0},
        {"long-before.ibt", -86400LL * 365 * 100, 500000000, 0},
        {"just-after.ibt", 1, 900000000, 1},
        {"epoch.ibt", 0, 0, 0},
        {"future.ibt", 4102444800LL, 999999999, 4102444800ULL},
    };
    for (const auto& t : times) {
        touch(dir / t.name);
        set_mtime(dir / t.name, t.seconds, t.nanoseconds);
    }
    // Sparse: the size lies beyond 32 bits without the blocks.
    const std::uint64_t big = (5ULL << 30) + 7;
    touch(dir / "big.ibt");
    ASSERT_EQ(::truncate((dir / "big.ibt").c_str(), static_cast<off_t>(big)), 0);

    const auto listed = list_entries(dir.path());
    ASSERT_TRUE(listed.has_value());
    const auto names = by_name(*listed);
    for (const auto& t : times) EXPECT_EQ(names.at(t.name).modified_epoch, t.epoch) << t.name;
    EXPECT_EQ(names.at("big.ibt").size, big);
    // The JSON listing must write the number whole, not rounded or cut to 32 bits.
    EXPECT_THAT(list_ibt_files_json(dir.path()).value_or(""),
                testing::HasSubstr(R"("size":5368709127,)"));
}

TEST(ListIbtFiles, PathsKeepTheFolderAsGiven) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
    touch(dir / "t/a.ibt");
    // A trailing slash is not doubled, but an existing double slash and a "." segment stay as they
    // are, and relative folders give relative paths.
    const struct {
        std::string folder;
        std::string path;
    } cases[] = {
        {dir / "t/", dir / "t/a.ibt"},
        {dir / "t//", dir / "t//a.ibt"},
        {dir / "t/.", dir / "t/./a.ibt"},
        {"t", "t/a.ibt"},
        {"./t", "./t/a.ibt"},
    };
    // Relative folders are resolved against the temporary folder, which is the working directory
    // only while cwd is in scope.
    watcher_test::ScopedCwd cwd(dir.path());
    for (const auto& c : cases) {
        const auto listed = list_entries(c.folder);
        ASSERT_TRUE(listed.has_value()) << c.folder;
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().path, c.path);
    }
}

// The text written straight from the listing is the JSON library's own text of its entries.
TEST(ListIbtFilesJson, SameTextAsTheJsonWriterMakesOfTheEntries) {
    TempDir dir;
    const std::vector<std::string> names = {
        "a.ibt",
        "\"q\".ibt",
        "back\\slash.ibt",
        "tab\tnl\nbs\bff\fcr\r.ibt",
        "ctl\x01\x1f\x7f.ibt",
        "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.ibt",  // ü € and an emoji
        "line\xE2\x80\xA8sep.ibt",                   // U+2028 stays as it is
        "\xff\xfe.ibt",
        "cut\xE2\x82.ibt",
        "surrogate\xED\xA0\x80.ibt",
        "overlong\xC0\xAF.ibt",
    };
    // Folder names that need escaping or replacement themselves.
    for (const char* folder : {"plain", "q\"u\\o\x01te", "bad\xff"}) {
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
        // Each folder gets every name plus a .txt file that must not appear in the listing.
        for (const auto& name : names) touch(dir / folder + "/" + name);
        touch(dir / folder + "/skipped.txt");
        set_mtime(dir / folder + "/a.ibt", -5);
        // a.ibt gets a time before 1970 and a size beyond 32 bits, so writing negative times and
        // large numbers is covered too.
        ASSERT_EQ(::truncate((dir / folder + "/a.ibt").c_str(), (5LL << 30) + 7), 0);
    }
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0755), 0);
    watcher_test::ScopedCwd cwd(dir.path());
    for (const std::string& folder :
         {dir / "plain", dir / "plain/", dir / "plain//", std::string("plain"),
          dir / "q\"u\\o\x01te", dir / "bad\xff", dir / "empty"}) {
        SCOPED_TRACE(folder);
        const auto text = list_ibt_files_json(folder);
        ASSERT_TRUE(text.has_value());
        // Parsing succeeds only if invalid bytes in names and folders were replaced. Dumping again
        // must give back the same text byte for byte, escapes included.
        const auto json = platform::Json::parse(*text);  // throws on invalid UTF-8
        EXPECT_EQ(json.dump(), *text);
        std::vector<std::pair<std::string, std::string>> got, expected;
        for (const auto& entry : json) {
            std::vector<std::string> members;
            for (const auto& member : entry.items()) members.push_back(member.key());
            // The member order is fixed, not only the set of members.
            EXPECT_THAT(members, testing::ElementsAre("path", "name", "size", "modified_epoch"));
            got.emplace_back(entry.at("path"), entry.at("name"));
        }
        if (folder != dir / "empty") {
            for (const auto& name : names) {
                // Expected pairs come from the watcher's own path joining and name fallback. Both
                // sides are sorted because listing order is not part of this test.
                expected.emplace_back(path_text(join_path(folder, name)),
                                      file_name_or_fallback(name));
            }
        }
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

// A folder big enough to be described by several threads: every entry keeps its own size and
// time, in the order the folder yields the names.
TEST(ListIbtFiles, BigFolderKeepsEachEntrysMetadataInFolderOrder) {
    TempDir dir;
    // 2100 entries get distinct sizes 0 to 2099 and distinct times from 1000000, so any mix-up
    // between entries shows.
    constexpr int kEntries = 2100;
    for (int i = 0; i < kEntries; ++i) {
        const std::string path = dir / (std::to_string(i) + ".ibt");
        touch(path);
        ASSERT_EQ(::truncate(path.c_str(), i), 0);
        set_mtime(path, 1'000'000 + i, 0);
    }
    std::vector<std::string> folder_order;
    // The folder's own order is read beforehand, and the check expects the directory to yield the
    // same order to both readers.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        folder_order.push_back(entry.path().filename().string());
    }

    const auto listed = list_entries(dir.path());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(kEntries));
    for (std::size_t k = 0; k < listed->size(); ++k) {
        const auto& entry = (*listed)[k];
        ASSERT_EQ(entry.name, folder_order[k]);
        // Each name is its index, so std::stoull recovers i, and with it the size and time the
        // entry must carry.
        const auto i = std::stoull(entry.name);
        ASSERT_EQ(entry.size, i) << entry.name;
        ASSERT_EQ(entry.modified_epoch, 1'000'000 + i) << entry.name;
    }
}
