/*
 * Tests the page-permission table that build_page_permissions makes from the permission catalogue,
 * and the check that admits or refuses one page call against that table. One table is built on
 * first use and shared read-only by every test through permissions(). The first group checks the
 * shape of the grants: the key count and order, the count per family, the five-entry standard list
 * each key carries, and agreement with the catalogue's default groups. The second group runs
 * check_page_call over a matrix of origins, URLs, window and web-view labels and command names,
 * and checks that denied commands take precedence over grants.
 */
#include "config/permissions.hpp"
#include "config/build_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::CommandGrant;
using platform::GrantContext;
using platform::PageCaller;
using platform::PagePermissions;

// Every remote URL and expected pattern text below is built from this host, so the cases follow
// whatever host, with or without a port, the build sets.
const std::string kHost = agent::build_settings::kAppHost;

const PagePermissions& permissions() {
    // A function-local static is built once, on first use, and each later call returns the same
    // object, so address comparisons across calls see one table.
    static const PagePermissions built =
        agent::build_page_permissions(agent::build_permission_catalogue());
    return built;
}

// Turns label patterns back into their source text so gmock matchers can compare them with plain
// strings.
std::vector<std::string> texts(const std::vector<platform::LabelPattern>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns) out.push_back(p.text());
    return out;
}

// --- the grants ------------------------------------------------------------------------

TEST(AllowedCommands, HundredTwentyOneKeysInByteOrderByFamily) {
    const auto& table = permissions().allowed_commands;
    ASSERT_EQ(table.size(), 121u);
    const auto& keys = agent::allowed_command_keys();
    // The agent's key list must be in byte order, the order std::string comparison gives;
    // comparing it with the table's iteration order below shows the table yields its keys in that
    // same order.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<std::string> table_keys;
    std::map<std::string, int> per_family;
    for (const auto& [key, grants] : table) {
        table_keys.push_back(key);
        // rfind with position 0 can only match at the start, so this asserts that the key begins
        // with "plugin:".
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        // 7 is the length of "plugin:". For a key "plugin:fs|..." the bar is at 9, so substr(7, 2)
        // gives the family "fs".
        ++per_family[key.substr(7, bar - 7)];
    }
    EXPECT_EQ(table_keys, keys);
    const std::map<std::string, int> expected = {
        {"app", 7},   {"dialog", 5},  {"event", 4},   {"fs", 14},       {"image", 5},
        {"menu", 22}, {"path", 8},    {"process", 1}, {"resources", 1}, {"shell", 1},
        {"tray", 11}, {"updater", 4}, {"webview", 4}, {"window", 34}};
    // The fourteen family counts add up to 121, the table size asserted above. log and os have no
    // entry, so no key of theirs may exist.
    EXPECT_EQ(per_family, expected);
    // Spot checks for keys with unusual names, one each from app, fs, menu and window.
    for (const char* key :
         {"plugin:app|toolkit_version", "plugin:fs|read_text_file_lines_next",
          "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:window|internal_toggle_maximize"}) {
        EXPECT_EQ(table.count(key), 1u) << key;
    }
    // These must stay out: file writes and removals, setting the window title, hiding the app, and
    // any key from the log and os families.
    for (const char* key : {"plugin:fs|write_file", "plugin:fs|remove", "plugin:window|set_title",
                            "plugin:app|app_hide", "plugin:log|log", "plugin:os|platform"}) {
        EXPECT_EQ(table.count(key), 0u) << key;
    }
}

void expect_standard_list(const std::vector<CommandGrant>& grants, size_t from,
                          const std::string& key) {
    const std::vector<std::string> remote_texts = {"https://" + kHost, "https://" + kHost + "/",
                                                   "https://" + kHost + "/*",
                                                   "https://" + kHost + "/**"};
    // A failed ASSERT returns from this helper only, not from the calling test, and keeps the
    // indexing below inside the vector.
    ASSERT_GE(grants.size(), from + 5) << key;
    EXPECT_EQ(grants[from].context.kind, GrantContext::Kind::local) << key;
    EXPECT_FALSE(grants[from].context.remote.has_value()) << key;
    for (size_t i = 0; i < 5; ++i) {
        const CommandGrant& grant = grants[from + i];
        EXPECT_THAT(texts(grant.windows), testing::ElementsAre("auth-popup-*", "main")) << key;
        EXPECT_TRUE(grant.webviews.empty()) << key;
        EXPECT_FALSE(grant.scope.has_value()) << key;
        // Index 0 is the local grant, already checked above. Grant i, for i from 1 to 4, must
        // carry remote_texts[i - 1].
        if (i == 0) continue;
        EXPECT_EQ(grant.context.kind, GrantContext::Kind::remote) << key;
        ASSERT_TRUE(grant.context.remote.has_value()) << key;
        EXPECT_EQ(grant.context.remote->text, remote_texts[i - 1]) << key;
    }
}

TEST(AllowedCommands, EveryKeyCarriesTheStandardList) {
    for (const auto& [key, grants] : permissions().allowed_commands) {
        const bool twice =
            key == "plugin:window|is_fullscreen" || key == "plugin:window|is_maximized";
        // Only these two keys carry the standard list twice, at 0 and again at 5, so they hold ten
        // grants instead of five.
        ASSERT_EQ(grants.size(), twice ? 10u : 5u) << key;
        expect_standard_list(grants, 0, key);
        if (twice) expect_standard_list(grants, 5, key);
    }
}

TEST(AllowedCommands, GrantsOwnTheirLabelPatterns) {
    const auto& a = permissions().allowed_commands.at("plugin:dialog|open");
    const auto& b = permissions().allowed_commands.at("plugin:dialog|save");
    // Each grant holds its own label patterns. Neither two grants of one key nor grants of
    // different keys share the storage of their first window pattern.
    EXPECT_NE(&a[0].windows[0], &a[1].windows[0]);
    EXPECT_NE(&a[0].windows[0], &b[0].windows[0]);
}

// The built table denies nothing and has no per-command scopes. Its one global scope, "fs", allows
// the home folder itself and everything below it. The catalogue it came from holds 17 manifests.
TEST(PagePermissions, EmptyTablesAndTheHomeFolderScope) {
    EXPECT_TRUE(permissions().denied_commands.empty());
    EXPECT_TRUE(permissions().command_scopes.empty());
    ASSERT_EQ(permissions().global_scopes.size(), 1u);
    const auto& fs = permissions().global_scopes.at("fs");
    ASSERT_EQ(fs.allow.size(), 2u);
    EXPECT_EQ(fs.allow[0].dump(), R"({"path":"$HOME"})");
    EXPECT_EQ(fs.allow[1].dump(), R"({"path":"$HOME/**"})");
    EXPECT_TRUE(fs.deny.empty());
    EXPECT_EQ(permissions().catalogue.manifests.size(), 17u);
}

// The grants and the catalogue are written apart; what the page may call must still be what the
// catalogue's default groups allow, give or take the listed commands.
TEST(PagePermissions, GrantsAgreeWithTheCatalogue) {
    using Set = std::set<std::string>;
    // Collects the command names granted to one family by stripping "plugin:<name>|" from each key
    // that starts with it.
    auto granted = [](const std::string& name) {
        Set out;
        const std::string prefix = "plugin:" + name + "|";
        for (const auto& [key, grants] : permissions().allowed_commands) {
            if (key.rfind(prefix, 0) == 0) out.insert(key.substr(prefix.size()));
        }
        return out;
    };
    // Unions the commands_allow lists of the named rules of one manifest. A member with no rule
    // fails the test but is skipped, so the rest are still gathered.
    auto allowed_by = [](const platform::PermissionManifest& manifest,
                         const std::vector<std::string>& members) {
        Set out;
        for (const auto& member : members) {
            const auto* rule = platform::find_rule(manifest, member);
            EXPECT_NE(rule, nullptr) << member;
            if (rule) out.insert(rule->commands_allow.begin(), rule->commands_allow.end());
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string manifest;
        Set plus;   // granted beyond the default group
        Set minus;  // in the default group but not granted
    };
    // The log and os families have no keys, so granted() is empty for them. Their default groups
    // must therefore allow exactly the commands listed in minus. The window family is the only one
    // granted commands beyond its default group.
    const std::vector<Case> cases = {
        {"app", "core:app", {}, {}},
        {"event", "core:event", {}, {}},
        {"image", "core:image", {}, {}},
        {"menu", "core:menu", {}, {}},
        {"path", "core:path", {}, {}},
        {"resources", "core:resources", {}, {}},
        {"tray", "core:tray", {}, {}},
        {"webview", "core:webview", {}, {}},
        {"window",
         "core:window",
         {"close", "maximize", "minimize", "set_fullscreen", "set_position", "set_size",
          "start_dragging", "unmaximize"},
         {}},
        {"dialog", "dialog", {}, {}},
        {"log", "log", {}, {"log"}},
        {"os",
         "os",
         {},
         {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"process", "process", {}, {"exit"}},
        {"shell", "shell", {}, {}},
        {"updater", "updater", {}, {}},
    };
    const auto& catalogue = permissions().catalogue;
    for (const auto& c : cases) {
        const auto* manifest = platform::find_manifest(catalogue, c.manifest);
        ASSERT_NE(manifest, nullptr) << c.manifest;
        ASSERT_TRUE(manifest->default_group.has_value()) << c.manifest;
        Set expected = allowed_by(*manifest, manifest->default_group->members);
        // erase returns 1 only when the command was in the default group, so a minus entry that
        // the default group does not allow fails here.
        for (const auto& command : c.minus) EXPECT_EQ(expected.erase(command), 1u) << command;
        expected.insert(c.plus.begin(), c.plus.end());
        EXPECT_EQ(granted(c.name), expected) << c.name;
    }
    // The file-system grants are the rule read-all with the scope of scope-home-recursive.
    const auto* fs = platform::find_manifest(catalogue, "fs");
    ASSERT_NE(fs, nullptr);
    // The fs family is compared with the single rule read-all rather than with the manifest's
    // default group.
    EXPECT_EQ(granted("fs"), allowed_by(*fs, {"read-all"}));
    const auto* home = platform::find_rule(*fs, "scope-home-recursive");
    ASSERT_TRUE(home && home->scope_allow);
    // The global fs scope must equal the rule's scope_allow entry by entry, in the same order.
    EXPECT_EQ(permissions().global_scopes.at("fs").allow, *home->scope_allow);
}

TEST(RemotePattern, WidensPathSearchAndHashOnly) {
    struct Case {
        std::string text;
        std::string pathname;
    };
    const std::vector<Case> cases = {{"https://" + kHost, "*"},
                                     {"https://" + kHost + "/", "*"},
                                     {"https://" + kHost + "/*", "/*"},
                                     {"https://" + kHost + "/**", "/**"}};
    for (const auto& c : cases) {
        const auto pattern = platform::read_remote_pattern(c.text);
        // gtest evaluates the streamed message only when the assertion fails, so error() is read
        // only when the result holds an error.
        ASSERT_TRUE(pattern.has_value()) << c.text << ": " << pattern.error();
        const auto& p = pattern->compiled;
        EXPECT_EQ(p.protocol(), "https") << c.text;
        EXPECT_EQ(p.pathname(), c.pathname) << c.text;
        EXPECT_EQ(p.search(), "*") << c.text;
        EXPECT_EQ(p.hash(), "*") << c.text;
    }
    // Explicit parts stay as written.
    const auto explicit_parts = platform::read_remote_pattern("https://" + kHost + "/a?b=1#c");
    ASSERT_TRUE(explicit_parts.has_value());
    EXPECT_EQ(explicit_parts->compiled.pathname(), "/a");
    EXPECT_EQ(explicit_parts->compiled.search(), "b=1");
    EXPECT_EQ(explicit_parts->compiled.hash(), "c");
    // Text with no scheme and host is rejected, and so is a path with an unclosed group.
    EXPECT_FALSE(platform::read_remote_pattern("/relative/only").has_value());
    EXPECT_FALSE(platform::read_remote_pattern("https://" + kHost + "/(").has_value());
}

// --- the check of one page call ---------------------------------------------------------

struct CallCase {
    const char* what;
    std::string command;
    // app_content callers carry an empty url in every case here, and are judged by window label
    // alone. remote callers are judged by url as well.
    PageCaller::Origin origin;
    std::string url;
    std::string window;
    std::string webview;
    // The result check_page_call must give for this caller and command.
    bool admitted;
};

constexpr auto kLocal = PageCaller::Origin::app_content;
constexpr auto kRemote = PageCaller::Origin::remote;

// Casting to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The app host may carry a port in a test build ("127.0.0.1:8443").
std::string host_name() { return kHost.substr(0, kHost.find(':')); }
std::string host_port() {
    const auto colon = kHost.find(':');
    return colon == std::string::npos ? "" : kHost.substr(colon + 1);
}

std::vector<CallCase> call_cases() {
    const std::string open = "plugin:dialog|open";
    const std::string site = "https://" + kHost;
    // Without a port in the host, the https default 443 is the page's own. other_port is 8443, or
    // 8444 when 8443 is the page's own, so it always differs from own_port.
    const std::string own_port = host_port().empty() ? "443" : host_port();
    const std::string other_port = own_port == "8443" ? "8444" : "8443";
    // The host is compared whole: lookalike prefixes and suffixes, subdomains and the host placed
    // as userinfo of another host are refused. Capitals and userinfo on the real host are
    // admitted. A missing port means 443, so "no port where one is set" is admitted exactly when
    // host_port() is empty. Window labels match case-sensitively and exactly, apart from the
    // "auth-popup-" prefix, and the web-view label plays no part.
    return {
        // Where the page comes from.
        {"own content in main", open, kLocal, "", "main", "main", true},
        {"production address in main", open, kRemote, site + "/?desktop=1", "main", "main", true},
        {"bare origin", open, kRemote, site, "main", "main", true},
        {"deep path, query, fragment", open, kRemote, site + "/a/b/c?x=1&y#frag", "main", "main",
         true},
        {"explicit port", open, kRemote, "https://" + host_name() + ":" + own_port + "/", "main",
         "main", true},
        {"host in capitals", open, kRemote, "https://" + upper(kHost) + "/", "main", "main", true},
        {"userinfo on the app host", open, kRemote, "https://user:pw@" + kHost + "/", "main",
         "main", true},
        {"host with a lookalike suffix", open, kRemote, "https://" + kHost + ".evil.test/", "main",
         "main", false},
        {"host with a lookalike prefix", open, kRemote, "https://evil-" + kHost + "/", "main",
         "main", false},
        {"subdomain of the app host", open, kRemote, "https://www." + kHost + "/", "main", "main",
         false},
        {"app host as userinfo of another", open, kRemote, "https://" + kHost + "@evil.test/",
         "main", "main", false},
        {"other port", open, kRemote, "https://" + host_name() + ":" + other_port + "/", "main",
         "main", false},
        {"no port where one is set", open, kRemote, "https://" + host_name() + "/", "main", "main",
         host_port().empty()},
        {"http", open, kRemote, "http://" + kHost + "/", "main", "main", false},
        {"websocket scheme", open, kRemote, "wss://" + kHost + "/", "main", "main", false},
        {"opaque origin", open, kRemote, "null", "main", "main", false},
        {"data URL", open, kRemote, "data:text/html,<p>hi</p>", "main", "main", false},
        {"about:blank", open, kRemote, "about:blank", "main", "main", false},
        {"remote without a URL", open, kRemote, "", "main", "main", false},
        {"another host", open, kRemote, "https://accounts.example.org/login", "auth-popup-0",
         "auth-popup-0", false},
        // Which window calls.
        {"first pop-up on the app host", open, kRemote, site + "/auth/done", "auth-popup-0",
         "auth-popup-0", true},
        {"later pop-up, own content", open, kLocal, "", "auth-popup-123", "auth-popup-123", true},
        {"pop-up prefix alone", open, kLocal, "", "auth-popup-", "auth-popup-", true},
        {"pop-up without dash", open, kLocal, "", "auth-popup", "auth-popup", false},
        {"window label in capitals", open, kLocal, "", "Main", "Main", false},
        {"label with a suffix", open, kLocal, "", "main2", "main2", false},
        {"label with a leading blank", open, kLocal, "", " main", " main", false},
        {"other window", open, kRemote, site + "/", "settings", "settings", false},
        {"empty label", open, kLocal, "", "", "", false},
        {"web view labelled main in another window", open, kLocal, "", "other", "main", false},
        {"other web view in main", open, kLocal, "", "main", "inner", true},
        // Which command.
        {"window command the table lacks", "plugin:window|set_title", kRemote, site + "/", "main",
         "main", false},
        {"logging plugin", "plugin:log|log", kLocal, "", "main", "main", false},
        {"OS plugin", "plugin:os|platform", kRemote, site + "/", "main", "main", false},
        {"fs write", "plugin:fs|write_file", kLocal, "", "main", "main", false},
        {"capital in the command", "plugin:dialog|Open", kLocal, "", "main", "main", false},
        {"capital in the facility", "plugin:Dialog|open", kLocal, "", "main", "main", false},
        {"trailing blank", "plugin:dialog|open ", kLocal, "", "main", "main", false},
        {"key twice granted", "plugin:window|is_maximized", kRemote, site + "/", "main", "main",
         true},
        {"framework version", "plugin:app|toolkit_version", kLocal, "", "main", "main", true},
        // The agent's own commands go by the standard list.
        {"own command from main", "list_ibt_files", kRemote, site + "/?desktop=1", "main", "main",
         true},
        {"own command, own content", "upload_ibt_file", kLocal, "", "auth-popup-2", "auth-popup-2",
         true},
        {"own command from a pop-up elsewhere", "list_ibt_files", kRemote,
         "https://accounts.example.org/", "auth-popup-0", "auth-popup-0", false},
        {"own command from another window", "stop_watcher", kLocal, "", "other", "other", false},
        {"own command over http", "stop_watcher", kRemote, "http://" + kHost + "/", "main", "main",
         false},
        // A name that does not start "plugin:" is an own command; the dispatcher refuses
        // names it does not know.
        {"prefix in capitals", "Plugin:dialog|open", kLocal, "", "main", "main", true},
        // The internal data channel is never refused.
        {"data channel from anywhere", std::string(platform::kInternalDataChannelCommand), kRemote,
         "https://evil.test/", "other", "other", true},
    };
}

// The cases are copied so the case that depends on the host can be appended.
TEST(CheckPageCall, AdmitRejectMatrix) {
    auto cases = call_cases();
    // A domain with a trailing dot is another host name; an IPv4 address reads the same.
    if (host_name().find_first_not_of("0123456789.") != std::string::npos) {
        cases.push_back({"trailing dot", "plugin:dialog|open", kRemote,
                         "https://" + host_name() + "./", "main", "main", false});
    }
    for (const auto& c : cases) {
        // PageCaller takes origin, url, window label and web-view label in that order, the same
        // order as the CallCase fields.
        const PageCaller caller{c.origin, c.url, c.window, c.webview};
        const auto outcome = platform::check_page_call(permissions(), c.command, caller);
        EXPECT_EQ(outcome.has_value(), c.admitted)
            << c.what << ": " << c.command << " " << c.url << " in " << c.window;
        // Every refusal carries the same message built from the command name, whatever the reason
        // it was refused.
        if (!c.admitted && !outcome.has_value()) {
            EXPECT_EQ(outcome.error(), "Command " + c.command + " not allowed by ACL") << c.what;
        }
    }
}

// Each of the 121 keys must be admitted from main and from two pop-up labels, both as own content
// and from the app's address. It must be refused from any other window label and from any other
// host.
TEST(CheckPageCall, EveryKeyFromEveryGrantedPlaceOnly) {
    const std::string page = "https://" + kHost + "/?desktop=1";
    for (const auto& [key, grants] : permissions().allowed_commands) {
        for (const char* window : {"main", "auth-popup-0", "auth-popup-41"}) {
            EXPECT_TRUE(platform::check_page_call(permissions(), key, {kLocal, "", window, window})
                            .has_value())
                << key << " " << window;
            EXPECT_TRUE(
                platform::check_page_call(permissions(), key, {kRemote, page, window, window})
                    .has_value())
                << key << " " << window;
        }
        EXPECT_FALSE(
            platform::check_page_call(permissions(), key, {kRemote, page, "other", "other"})
                .has_value())
            << key;
        EXPECT_FALSE(platform::check_page_call(permissions(), key,
                                               {kRemote, "https://evil.test/", "main", "main"})
                         .has_value())
            << key;
    }
}

TEST(CheckPageCall, DeniedCommandsWinOverGrants) {
    // Built from an empty catalogue, the table still admits plugin:dialog|save below, so its
    // grants survive. The deny list is then given the same standard grants that would admit the
    // denied call.
    PagePermissions denying = agent::build_page_permissions({});
    denying.denied_commands.emplace("plugin:dialog|open", agent::standard_grants());
    const PageCaller main{kLocal, "", "main", "main"};
    const auto refused = platform::check_page_call(denying, "plugin:dialog|open", main);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command plugin:dialog|open not allowed by ACL");
    // save is not denied, so only the named key is affected.
    EXPECT_TRUE(platform::check_page_call(denying, "plugin:dialog|save", main).has_value());
}

}  // namespace
