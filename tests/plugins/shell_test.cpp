// shell|open against a corpus of addresses, with the default handler replaced by a recorder of
// its argument vector: only whole matches of the pattern reach it, each as one argument.
#include "platform/plugins/shell/shell_plugin.hpp"
#include "tests/plugins/call_rig.hpp"
#include "tests/support/temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <thread>

namespace plugin_tests {
namespace {

using platform::Json;
using platform::plugins::OpenPolicy;
using platform::plugins::ShellPlugin;

// The lines recorded so far. A handler may still be writing its line (the longest address's is
// half a megabyte): only lines that end are read.
std::vector<std::string> recorded(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        const auto args = Json::parse(line);
        EXPECT_EQ(args.size(), 1u) << line;  // the address alone, as one argument
        std::string address;
        for (const auto& byte : args.at(0)) address.push_back(static_cast<char>(byte.get<int>()));
        out.push_back(address);
    }
    return out;
}

struct Case {
    std::string address;
    bool opened;
};

const std::vector<Case>& corpus() {
    using namespace std::string_literals;
    static const std::vector<Case> cases = {
        {"https://example.com/", true},
        {"http://example.com", true},
        {"https://a/b?c=d#e", true},
        {"mailto:someone@example.com", true},
        {"tel:0123456789", true},
        {"https://x y", true},           // the pattern lets a blank through; it stays one argument
        {"https://x\t;rm -rf ~", true},  // so is a shell's syntax: no shell ever reads it
        {"https://ex\xd0\xb0mple.com", true},  // a Cyrillic a after a Latin word character
        {"mailto:a@example.com?attach=/etc/passwd", true},
        {"https://" + std::string(100000, 'a'), true},
        {"https://", false},
        {"https://a", false},  // the pattern wants one more character after the word
        {"https://-x", false},
        {"https:///etc/passwd", false},
        {"http:/example.com", false},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>", false},
        {"ftp://example.com/x", false},
        {"-https://example.com", false},
        {"--help", false},
        {" https://example.com", false},
        {"\thttps://example.com", false},
        {"mailto:", false},
        {"mailto:?attach=/etc/passwd", false},
        {"tel:+49123", false},  // "+" is not a word character
        {"https://example.com\n--help", false},
        {"https://example.com\rx", false},
        {"https://example.com\xe2\x80\xa8x", false},  // U+2028 ends a line for the pattern
        {"https://ex\0ample.com"s, false},
        {"https://\xd0\xb5xample.com", false},      // Cyrillic e in the first place after //
        {"\xef\xbd\x88ttps://example.com", false},  // full-width h
        {"https\xef\xbc\x9a//example.com", false},  // full-width colon
        {"", false},
    };
    return cases;
}

class ShellOpen : public ::testing::Test {
  protected:
    ShellOpen() : env_("ARGV_RECORDER_OUT", (dir_ / "argv.jsonl").c_str()) {}
    std::string out() const { return dir_ / "argv.jsonl"; }

    test_support::TempDir dir_;
    test_support::ScopedEnv env_;
    CallRig rig_;
};

TEST_F(ShellOpen, OnlyWholeMatchesReachTheHandlerEachAsOneArgument) {
    ShellPlugin plugin(Json{{"open", true}}, std::string(ARGV_RECORDER));
    ASSERT_TRUE(plugin.setup(rig_.app()));
    std::multiset<std::string> expected;
    for (const auto& c : corpus()) {
        const auto outcome = rig_.call(plugin, "open", Json{{"path", c.address}});
        ASSERT_TRUE(outcome);
        const std::string shown =
            Json(c.address).dump(-1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(outcome->resolved, c.opened) << shown << ": " << outcome->text();
        if (c.opened) {
            expected.insert(c.address);
        } else {
            EXPECT_EQ(outcome->text(), platform::plugins::kAddressNotAllowed);
        }
    }
    // Refusals happen before any spawn, so once the accepted ones have arrived nothing more can.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (recorded(out()).size() < expected.size() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto got = recorded(out());
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), expected);
}

TEST_F(ShellOpen, TheSettingDecidesThePattern) {
    auto none = OpenPolicy::from_settings(Json{{"open", false}});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->admits("https://example.com"));
    auto absent = OpenPolicy::from_settings(nullptr);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->admits("https://example.com"));
    // A pattern of its own must match the whole address too, alternatives included.
    auto own = OpenPolicy::from_settings(Json{{"open", "https://a\\.example/.*|mailto:x"}});
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->admits("https://a.example/p"));
    EXPECT_TRUE(own->admits("mailto:x"));
    EXPECT_FALSE(own->admits("mailto:xy"));
    EXPECT_FALSE(own->admits("evil https://a.example/"));
    EXPECT_FALSE(own->admits("https://a.example/" + std::string(10000, 'p')));
    EXPECT_FALSE(OpenPolicy::from_settings(Json{{"open", "("}}));
    EXPECT_FALSE(OpenPolicy::from_settings(Json{{"open", 3}}));
    // The hand matcher agrees with std::regex on the default pattern wherever both can judge.
    std::regex standard(std::string(platform::plugins::kDefaultOpenPattern));
    for (const auto& c : corpus()) {
        if (c.address.size() > 1000) continue;
        EXPECT_EQ(platform::plugins::matches_default_open_pattern(c.address),
                  std::regex_match(c.address, standard) &&
                      c.address.find("\xe2\x80\xa8") == std::string::npos)
            << Json(c.address).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

TEST_F(ShellOpen, AMissingHandlerOrSetUpRefusesWithoutSpawning) {
    ShellPlugin not_set_up(Json{{"open", true}}, std::string(ARGV_RECORDER));
    EXPECT_FALSE(rig_.call(not_set_up, "open", Json{{"path", "https://example.com"}})->resolved);
    ShellPlugin no_handler(Json{{"open", true}}, std::string("/nonexistent/handler"));
    ASSERT_TRUE(no_handler.setup(rig_.app()));
    EXPECT_FALSE(rig_.call(no_handler, "open", Json{{"path", "https://example.com"}})->resolved);
    EXPECT_FALSE(rig_.call(no_handler, "execute", Json::object()).has_value());
    EXPECT_TRUE(recorded(out()).empty());
}

TEST(ShellPageScript, SendsNewTabLinksOfTheFourSchemesToOpen) {
    const std::string script = ShellPlugin(Json{{"open", true}}).page_script();
    for (const auto* part : {"'_blank'", "'http:'", "'https:'", "'mailto:'", "'tel:'",
                             "plugin:shell|open", "preventDefault", "window.__agentInvoke"}) {
        EXPECT_NE(script.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace plugin_tests
