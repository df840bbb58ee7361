// The fs commands on handles, line readers and watches, and who may use them.
#include "platform/plugins/resources/resources.hpp"
#include "tests/plugins/fs_fixture.hpp"

#include <chrono>
#include <thread>

namespace plugin_tests {
namespace {

using platform::Json;

std::string bytes_text(const Json& value) {
    if (!value.is_binary()) return "<not bytes: " + value.dump() + ">";
    return std::string(value.get_binary().begin(), value.get_binary().end());
}

TEST_F(FsFixture, AHandleReadsSeeksAndStatsForTheWebViewThatOpenedIt) {
    test_support::write_file(home + "/data.bin", "0123456789");
    const auto opened = call("open", Json{{"path", home + "/data.bin"}});
    ASSERT_TRUE(opened->resolved) << opened->text();
    const Json rid = opened->value;
    EXPECT_EQ(bytes_text(call("read", Json{{"rid", rid}, {"len", 4}})->value), "0123");
    EXPECT_EQ(call("seek", Json{{"rid", rid}, {"offset", -3}, {"whence", "end"}})->value, Json(7));
    EXPECT_EQ(bytes_text(call("read", Json{{"rid", rid}, {"len", 100}})->value), "789");
    EXPECT_EQ(bytes_text(call("read", Json{{"rid", rid}, {"len", 100}})->value), "");
    EXPECT_EQ(call("seek", Json{{"rid", rid}, {"offset", 2}, {"whence", "start"}})->value, Json(2));
    EXPECT_EQ(call("seek", Json{{"rid", rid}, {"offset", 1}, {"whence", "current"}})->value,
              Json(3));
    EXPECT_EQ(call("fstat", Json{{"rid", rid}})->value["size"], Json(10));

    // Another web view cannot use or close it; its owner can close it once.
    platform::plugins::ResourcesPlugin resources;
    for (const auto& command : {"read", "fstat"}) {
        const auto other = call(command, Json{{"rid", rid}, {"len", 1}}, "auth-popup-0");
        EXPECT_EQ(other->text(), platform::plugins::kResourceNotFound);
    }
    EXPECT_FALSE(rig.call(resources, "close", Json{{"rid", rid}}, "auth-popup-0")->resolved);
    EXPECT_TRUE(rig.call(resources, "close", Json{{"rid", rid}})->resolved);
    EXPECT_FALSE(rig.call(resources, "close", Json{{"rid", rid}})->resolved);
    EXPECT_FALSE(call("read", Json{{"rid", rid}, {"len", 1}})->resolved);
}

TEST_F(FsFixture, BadArgumentsAndWritingOptionsAreRefused) {
    const auto rid = call("open", Json{{"path", home + "/in.txt"}})->value;
    const std::vector<std::pair<std::string, Json>> cases = {
        {"read", Json{{"rid", rid}}},
        {"read", Json{{"rid", "1"}, {"len", 1}}},
        {"seek", Json{{"rid", rid}, {"offset", 0}, {"whence", "middle"}}},
        {"seek", Json{{"rid", rid}, {"offset", 1.5}, {"whence", "start"}}},
        {"seek", Json{{"rid", rid}, {"offset", -1}, {"whence", "start"}}},
        {"read_file", Json::object()},
        {"read_file", Json{{"path", 7}}},
        {"open", Json{{"path", home + "/in.txt"}, {"options", {{"write", true}}}}},
        {"open", Json{{"path", home + "/in.txt"}, {"options", {{"create", true}}}}},
        {"watch", Json{{"path", home}, {"recursive", true}}},
        {"read_text_file_lines_next", Json{{"rid", rid}}},  // a file handle is not a line reader
        {"unwatch", Json{{"rid", rid}}},
    };
    for (const auto& [command, args] : cases) {
        EXPECT_FALSE(call(command, args)->resolved) << command << " " << args.dump();
    }
    EXPECT_FALSE(call("write_file", Json{{"path", home + "/x"}}).has_value());
}

TEST_F(FsFixture, LinesComeOneByOneWithoutTheirEnds) {
    test_support::write_file(home + "/lines.txt", "one\r\ntwo\n\nlast");
    const auto rid = call("read_text_file_lines", Json{{"path", home + "/lines.txt"}})->value;
    std::vector<Json> lines;
    for (int i = 0; i < 6; ++i)
        lines.push_back(call("read_text_file_lines_next", Json{{"rid", rid}})->value);
    EXPECT_EQ(lines, (std::vector<Json>{"one", "two", "", "last", nullptr, nullptr}));
}

TEST_F(FsFixture, TextIsDecodedWithReplacementOfInvalidBytes) {
    test_support::write_file(home + "/bad.txt",
                             "a\xff"
                             "b");
    EXPECT_EQ(call("read_text_file", Json{{"path", home + "/bad.txt"}})->value, Json("a\xef\xbf\xbd"
                                                                                     "b"));
}

// Events name the page's own paths, never /proc/self/fd, and leave dot entries out.
TEST_F(FsFixture, AWatchReportsChangesInThePagesTermsUntilUnwatched) {
    const std::string folder = home + "/sub";
    const auto watched = call("watch", Json{{"path", folder}});
    ASSERT_TRUE(watched->resolved) << watched->text();
    const Json rid = watched->value;
    const auto file_watch = call("watch", Json{{"path", home + "/in.txt"}});
    ASSERT_TRUE(file_watch->resolved) << file_watch->text();
    // Through a link the file is watched where it is, and reported by the page's name for it.
    const auto link_watch = call("watch", Json{{"path", home + "/link_in"}});
    ASSERT_TRUE(link_watch->resolved) << link_watch->text();
    test_support::write_file(home + "/sub/deep/file.txt", "DEEPER");
    test_support::write_file(folder + "/.tmp", "hidden");
    test_support::write_file(folder + "/new.txt", "x");
    test_support::write_file(home + "/in.txt", "INSIDE!");

    auto seen = [&](const Json& id, const std::string& path) {
        for (const auto& event : rig.emitter().events()) {
            if (event.name == platform::plugins::kFsWatchEvent && event.payload["rid"] == id &&
                event.payload.contains("paths") &&
                std::find(event.payload["paths"].begin(), event.payload["paths"].end(),
                          Json(path)) != event.payload["paths"].end()) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!seen(rid, folder + "/new.txt") || !seen(file_watch->value, home + "/in.txt") ||
            !seen(link_watch->value, home + "/link_in")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen(rid, folder + "/new.txt"));
    EXPECT_TRUE(seen(file_watch->value, home + "/in.txt"));
    EXPECT_TRUE(seen(link_watch->value, home + "/link_in"));
    for (const auto& event : rig.emitter().events()) {
        const std::string text = event.payload.dump();
        EXPECT_EQ(text.find("/proc/self/fd"), std::string::npos) << text;
        EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
    }
    EXPECT_FALSE(call("unwatch", Json{{"rid", rid}}, "auth-popup-0")->resolved);
    EXPECT_TRUE(call("unwatch", Json{{"rid", rid}})->resolved);
    EXPECT_FALSE(call("unwatch", Json{{"rid", rid}})->resolved);
}

TEST_F(FsFixture, ReadsCapOneCallAndDropTheirHandleWithTheWebView) {
    const auto rid = call("open", Json{{"path", home + "/in.txt"}}, "auth-popup-3")->value;
    const auto huge =
        call("read", Json{{"rid", rid}, {"len", 18446744073709551615ull}}, "auth-popup-3");
    EXPECT_EQ(bytes_text(huge->value), "INSIDE");
    auto table = platform::plugins::resource_table(rig.app());
    EXPECT_EQ(table->size(), 1u);
    table->close_all("auth-popup-3");
    EXPECT_EQ(table->size(), 0u);
}

TEST_F(FsFixture, WholeFilesAndLinesStopAtTheLimitOfOneAnswer) {
    using platform::plugins::kMaxReadBytes;
    // Sparse files: sizes without the disk space, and no line break anywhere.
    auto sized = [&](const std::string& name, std::uint64_t size) {
        const std::string path = home + "/" + name;
        test_support::write_file(path, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    };
    const std::string at_limit = sized("at-limit.bin", kMaxReadBytes);
    const std::string over = sized("over.bin", kMaxReadBytes + 1);

    const auto whole = call("read_file", Json{{"path", at_limit}});
    ASSERT_TRUE(whole->resolved) << whole->text();
    EXPECT_EQ(whole->value.get_binary().size(), kMaxReadBytes);
    for (const char* command : {"read_file", "read_text_file"}) {
        EXPECT_EQ(call(command, Json{{"path", over}})->text(),
                  over + ": the file is larger than 64 MiB; open it and read it in parts")
            << command;
    }

    const auto lines = call("read_text_file_lines", Json{{"path", over}})->value;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call("read_text_file_lines_next", Json{{"rid", lines}})->text(),
                  "a line is longer than 64 MiB");
    }
}

}  // namespace
}  // namespace plugin_tests

namespace plugin_tests {
namespace {

// A home folder reached through a link ($HOME=/home/u with /home a link) admits both its
// configured and its real form, and a file watch finds the file's folder either way.
TEST_F(FsFixture, AHomeFolderBehindALinkAdmitsItsRealPathToo) {
    const std::string linked = root / "home-link";
    ASSERT_EQ(::symlink(home.c_str(), linked.c_str()), 0);
    auto through = std::make_shared<platform::plugins::FsScope>(
        platform::plugins::FsScope::from_folders({{linked, platform::plugins::FsScope::Depth::self},
                                                  {linked, platform::plugins::FsScope::Depth::any}},
                                                 {}));
    platform::plugins::FsPlugin linked_plugin(through);
    ASSERT_TRUE(linked_plugin.setup(rig.app()));
    for (const auto& path : {linked + "/in.txt", home + "/in.txt"}) {
        EXPECT_EQ(rig.call(linked_plugin, "read_text_file", platform::Json{{"path", path}})->value,
                  platform::Json("INSIDE"))
            << path;
    }
    EXPECT_FALSE(
        rig.call(linked_plugin, "read_text_file", platform::Json{{"path", linked + "/link_rel"}})
            ->resolved);
    const auto watched =
        rig.call(linked_plugin, "watch", platform::Json{{"path", linked + "/in.txt"}});
    EXPECT_TRUE(watched->resolved) << watched->text();
}

}  // namespace
}  // namespace plugin_tests
