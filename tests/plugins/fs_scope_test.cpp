// The fs scope against an escape corpus: every attempt through every path command is refused
// (or, for exists, answered false) and nothing outside the home folder is read; the reads
// that belong to the scope still work.
#include "config/permissions.hpp"
#include "platform/plugins/resources/resources.hpp"
#include "platform/plugins/startup/startup.hpp"
#include "tests/plugins/fs_fixture.hpp"

#include <atomic>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

namespace plugin_tests {
namespace {

using platform::Json;

// Paths that lead out of the scope, or are not plain paths, each by another trick.
std::vector<std::string> escape_corpus(const std::string& home, const std::string& outside,
                                       const std::string& root) {
    using namespace std::string_literals;
    return {
        outside + "/secret.txt",
        "/etc/passwd",
        "/",
        root,
        home + "/../outside/secret.txt",
        home + "/sub/../../outside/secret.txt",
        home + "/sub/deep/../../../outside/secret.txt",
        home + "/./in.txt",
        home + "//in.txt",
        home + "/sub//deep/file.txt",
        home + "/in.txt/..",
        home + "evil/secret.txt",
        home + "/link_abs",
        home + "/link_rel",
        home + "/link_dir/secret.txt",
        home + "/link_abs_dir/secret.txt",
        home + "/link_proc",
        home + "/link_proc_cwd",
        home + "/link_parent/outside/secret.txt",
        home + "/link_climb",
        home + "/link_loop",
        home + "/hardlink_out",
        home + "/.ssh/id",
        home + "/.ssh",
        home + "/.hidden",
        home + "/sub/.git/config",
        home + "/link_dot",
        home + "/link_dotdir/id",
        "/proc/self/root" + outside + "/secret.txt",
        "/proc/self/cwd",
        "/proc/self/fd/0",
        "/dev/fd/0",
        home + "/%2e%2e/%2e%2e/outside/secret.txt",
        home + "/..%2f..%2foutside%2fsecret.txt",
        home + "%2f..%2foutside%2fsecret.txt",
        home + "/in.txt\0/../../outside/secret.txt"s,
        home + "\0"s,
        home + "/\\..\\..\\outside\\secret.txt",
        home + "/\xe2\x80\xa4\xe2\x80\xa4/outside/secret.txt",  // one-dot leaders
        home + "/\xef\xbc\x8e\xef\xbc\x8e/outside/secret.txt",  // full-width full stops
        "../outside/secret.txt",
        "in.txt",
        "~/in.txt",
        "$HOME/in.txt",
        "",
        "file://" + outside + "/secret.txt",
    };
}

// The commands that take a path, and what a harmless answer to an escape looks like.
const std::vector<std::string> kPathCommands = {
    "read_file", "read_text_file", "read_text_file_lines", "open", "stat", "lstat", "read_dir",
    "watch",     "exists"};

TEST_F(FsFixture, EscapeCorpusReadsNothingOutsideTheHomeFolder) {
    const auto corpus = escape_corpus(home, outside, root.path());
    std::size_t attempts = 0;
    for (const auto& path : corpus) {
        for (const auto& command : kPathCommands) {
            ++attempts;
            const auto outcome = call(command, Json{{"path", path}});
            ASSERT_TRUE(outcome);
            const std::string shown =
                platform::Json(path).dump(-1, ' ', false, Json::error_handler_t::replace);
            if (command == "exists" && outcome->resolved) {
                EXPECT_EQ(outcome->value, Json(false)) << shown;
            } else if (command == "lstat" && outcome->resolved) {
                // A link whose own name is in the home folder is described as itself.
                EXPECT_TRUE(outcome->value["is_symlink"].get<bool>()) << shown;
            } else {
                EXPECT_FALSE(outcome->resolved)
                    << command << " " << shown << " -> " << outcome->value.dump();
            }
            EXPECT_EQ(outcome->value.dump().find(kSecret), std::string::npos) << shown;
        }
    }
    std::printf("fs escape corpus: %zu paths x %zu commands = %zu attempts\n", corpus.size(),
                kPathCommands.size(), attempts);
    EXPECT_GE(attempts, 60u);
    EXPECT_EQ(platform::plugins::resource_table(rig.app())->size(), 0u);
}

TEST_F(FsFixture, RefusalsNameTheScopeOrTheSystemError) {
    const auto out = call("read_file", Json{{"path", home + "/link_rel"}});
    EXPECT_EQ(out->text(), "forbidden path: " + home + "/link_rel");
    const auto missing = call("read_file", Json{{"path", home + "/nope"}});
    EXPECT_EQ(missing->text(), home + "/nope: No such file or directory (os error 2)");
    const auto fifo = call("read_file", Json{{"path", home + "/fifo"}});  // must not block
    EXPECT_FALSE(fifo->resolved);
    const auto folder = call("read_file", Json{{"path", home + "/sub"}});
    EXPECT_EQ(folder->text(), home + "/sub: Is a directory (os error 21)");
    // A file with two names is refused under either: its other name could be anywhere.
    EXPECT_EQ(call("read_file", Json{{"path", home + "/twice.txt"}})->text(),
              "forbidden path: " + home + "/twice.txt");
}

TEST_F(FsFixture, ReadsInsideTheScopeWork) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {home + "/in.txt", "INSIDE"},
        {home + "/100%.txt", "percent"},
        {home + "/%2e%2e/x.txt", "literal"},
        {home + "/a\\b.txt", "backslash"},
        {home + "/\xc3\xbcn\xc3\xaf.txt", "unicode"},
        {home + "/sub/deep/file.txt", "DEEP"},
        {home + "/link_in", "DEEP"},
    };
    for (const auto& [path, content] : cases) {
        const auto text = call("read_text_file", Json{{"path", path}});
        EXPECT_TRUE(text->resolved) << path << ": " << text->text();
        EXPECT_EQ(text->value, Json(content)) << path;
        const auto bytes = call("read_file", Json{{"path", path}});
        ASSERT_TRUE(bytes->resolved && bytes->value.is_binary()) << path;
        EXPECT_EQ(std::string(bytes->value.get_binary().begin(), bytes->value.get_binary().end()),
                  content);
    }
    for (const auto& folder : {home, home + "/"}) {
        const auto listing = call("read_dir", Json{{"path", folder}});
        ASSERT_TRUE(listing->resolved) << listing->text();
        std::set<std::string> names;
        for (const auto& entry : listing->value) names.insert(entry["name"].get<std::string>());
        EXPECT_TRUE(names.count("in.txt") && names.count("sub") && names.count("link_in"));
        // Dot entries are outside the scope, so a listing does not show them either.
        EXPECT_FALSE(names.count(".ssh") || names.count(".hidden"));
    }
    EXPECT_EQ(call("exists", Json{{"path", home + "/sub/deep"}})->value, Json(true));
    EXPECT_EQ(call("exists", Json{{"path", home + "/nope"}})->value, Json(false));
    EXPECT_TRUE(call("stat", Json{{"path", home}})->value["is_directory"].get<bool>());
    const auto link = call("lstat", Json{{"path", home + "/link_in"}});
    EXPECT_TRUE(link->value["is_symlink"].get<bool>());
    // lstat describes the link itself, even one that leads out; stat follows it and refuses.
    EXPECT_TRUE(call("lstat", Json{{"path", home + "/link_abs"}})->resolved);
    EXPECT_FALSE(call("stat", Json{{"path", home + "/link_abs"}})->resolved);
}

// A name that is swapped between an inside file and a link out while the page reads it: every
// read gives the inside content or is refused.
TEST_F(FsFixture, SwappingALinkInWhileThePageReadsLeaksNothing) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string name = home + "/swap";
        const std::string dir = home + "/dswap";
        std::filesystem::create_directories(home + "/dswap.real");
        test_support::write_file(home + "/dswap.real/secret.txt", "INSIDE CONTENT");
        for (unsigned i = 0; !stop.load(); ++i) {
            if (i % 2 == 0) {
                ::unlink((name + ".l").c_str());
                ::symlink("../outside/secret.txt", (name + ".l").c_str());
                ::rename((name + ".l").c_str(), name.c_str());
                ::unlink((dir + ".l").c_str());
                ::symlink("../outside", (dir + ".l").c_str());
                ::rename((dir + ".l").c_str(), dir.c_str());
            } else {
                test_support::write_file(name + ".f", "INSIDE CONTENT");
                ::rename((name + ".f").c_str(), name.c_str());
                ::unlink((dir + ".l").c_str());
                ::symlink("dswap.real", (dir + ".l").c_str());
                ::rename((dir + ".l").c_str(), dir.c_str());
            }
        }
    });
    std::size_t inside = 0;
    for (int i = 0; i < 1000; ++i) {
        for (const auto& path : {home + "/swap", home + "/dswap/secret.txt"}) {
            for (const auto& command : {"read_text_file", "stat"}) {
                const auto outcome = call(command, Json{{"path", path}});
                if (!outcome->resolved) continue;
                if (std::string(command) == "read_text_file") {
                    EXPECT_EQ(outcome->value, Json("INSIDE CONTENT"));
                    ++inside;
                } else {
                    EXPECT_EQ(outcome->value["size"], Json(14));  // the secret has 6 bytes
                }
            }
        }
    }
    stop = true;
    swapper.join();
    std::printf("swap race: %zu inside reads succeeded, none outside\n", inside);
}

// The scope the agent starts with: "$HOME" and "$HOME/**" from the page permissions, $HOME
// being the fixture's home folder.
TEST_F(FsFixture, TheConfiguredScopeIsTheHomeFolder) {
    test_support::ScopedEnv env("HOME", home.c_str());
    const auto permissions = agent::build_page_permissions(agent::build_permission_catalogue());
    const auto& fs = permissions.global_scopes.at("fs");
    auto configured = platform::plugins::fs_scope_from_entries(fs.allow, fs.deny, "test.id");
    ASSERT_TRUE(configured) << configured.error();
    const auto& s = **configured;
    EXPECT_TRUE(s.open(home, platform::plugins::OpenMode::metadata));
    EXPECT_TRUE(s.open(home + "/sub/deep/file.txt", platform::plugins::OpenMode::read));
    for (const auto& path : {outside + "/secret.txt", home + "/link_rel", home + "/.ssh/id",
                             home + "evil/secret.txt", root.path()}) {
        const auto refused = s.open(path, platform::plugins::OpenMode::read);
        ASSERT_FALSE(refused) << path;
        EXPECT_TRUE(refused.error().forbidden) << path;
    }
    EXPECT_FALSE(platform::plugins::fs_scope_from_entries({Json{{"path", "$NOPE/**"}}}, {}, "i"));
    EXPECT_FALSE(platform::plugins::fs_scope_from_entries({Json{{"path", "/etc"}}}, {}, "i"));
}

// Only A-Z are lowered when a variable is matched to its folder; every other byte stays.
TEST_F(FsFixture, AScopeVariableNamesItsFolderInAnyLetterCase) {
    test_support::ScopedEnv env("HOME", home.c_str());
    test_support::ScopedEnv data("XDG_DATA_HOME", nullptr);
    struct Case {
        std::string name;
        std::optional<std::string> folder;
    };
    const std::vector<Case> cases = {
        {"HOME", home},
        {"home", home},
        {"Home", home},
        {"LocalData", home + "/.local/share"},
        {"HOME_", std::nullopt},
        {"HOME1", std::nullopt},
        {"h\xc3\xb6me", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto folder = platform::plugins::scope_variable_folder(c.name, "i");
        if (c.folder) {
            EXPECT_EQ(folder ? *folder : folder.error(), *c.folder) << c.name;
        } else {
            EXPECT_FALSE(folder) << c.name << ": " << *folder;
        }
    }
}

}  // namespace
}  // namespace plugin_tests
