/*
 * Checks the permission catalogue that build_permission_catalogue produces: which manifests it
 * has, their rule and group counts, the allow/deny pairing of command rules, the order of keys and
 * default-group members, the file-system rules with their scopes and groups, and how references
 * are split and resolved. The fixture builds one catalogue for the whole suite and keeps it behind
 * a static pointer, which every TEST_F only reads. Its lookup helpers record a non-fatal failure
 * and return an empty object when a name is absent. Expected lists are written as single
 * space-separated literals and compared with table keys in iteration order. The last two tests
 * build their own catalogues and tables, so they can change them freely.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace agent;
using namespace platform;

namespace {

// Splits on whitespace through stream extraction, so runs of spaces collapse and an empty string
// gives an empty vector; for example "a  b" gives {"a","b"}. Every expected list in this file is
// written in this notation, and "" stands for "no commands".
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    // The extraction fails at end of input, which ends the loop; no empty word is ever pushed.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Collects the key of each entry in the table's own iteration order, so comparing the result with
// words(...) checks both the set of keys and their order. It works for any container whose entries
// expose a string-like first.
template <typename Table>
std::vector<std::string> keys(const Table& table) {
    std::vector<std::string> out;
    for (const auto& entry : table) out.push_back(entry.first);
    return out;
}

// Reads the "path" string of each scope entry in stored order, for comparison against a words(...)
// list; each entry is expected to have that key.
std::vector<std::string> path_values(const std::vector<platform::Json>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.at("path").get<std::string>());
    return out;
}

// Maps a command name to the suffix of its rule identifier: "set_icon_as_template" becomes
// "set-icon-as-template". The parameter is taken by value, so the caller's string is untouched.
std::string hyphenated(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// Builds the allow-rule identifier for the framework-version command from kFrameworkVersionCommand
// rather than writing it out, so tests that depend on it hold whatever name that constant carries.
std::string version_rule() { return "allow-" + hyphenated(std::string(kFrameworkVersionCommand)); }

class CatalogueTest : public ::testing::Test {
  protected:
    // Builds the catalogue once for all tests in the suite. No TEST_F changes it, so sharing is
    // sound; tests that mutate a catalogue use plain TEST and build their own.
    static void SetUpTestSuite() {
        catalogue_ = new PermissionCatalogue(build_permission_catalogue());
    }
    // Resets the pointer after deleting it so that no later use can reach freed memory.
    static void TearDownTestSuite() {
        delete catalogue_;
        catalogue_ = nullptr;
    }

    // find_manifest gives a pointer or null. On null, this records a failure but does not abort,
    // and it returns a function-local static empty manifest, so the reference stays valid after
    // the call and the test can go on reporting further mismatches.
    static const PermissionManifest& manifest(const std::string& name) {
        const PermissionManifest* m = find_manifest(*catalogue_, name);
        if (!m) ADD_FAILURE() << "no manifest " << name;
        static const PermissionManifest empty;
        return m ? *m : empty;
    }
    // Looks the manifest up through manifest(), so a missing manifest is reported under its own
    // name before the rule lookup runs against the empty fallback. A missing rule is answered with
    // a static default rule.
    static const PermissionRule& rule(const std::string& manifest_name, const std::string& id) {
        const PermissionRule* r = find_rule(manifest(manifest_name), id);
        if (!r) ADD_FAILURE() << "no rule " << manifest_name << ":" << id;
        static const PermissionRule empty;
        return r ? *r : empty;
    }
    // Same pattern as rule(), but for named groups; the default group is not among these.
    static const PermissionGroup& group(const std::string& manifest_name, const std::string& id) {
        const PermissionGroup* g = find_group(manifest(manifest_name), id);
        if (!g) ADD_FAILURE() << "no group " << manifest_name << ":" << id;
        static const PermissionGroup empty;
        return g ? *g : empty;
    }

    // Raw owning pointer, set in SetUpTestSuite and deleted in TearDownTestSuite.
    static PermissionCatalogue* catalogue_;
};
// A static data member declared in the class needs this out-of-class definition.
PermissionCatalogue* CatalogueTest::catalogue_ = nullptr;

using Strings = std::vector<std::string>;

}  // namespace

// The expected order is plain byte order: "core" precedes "core:app" because a prefix sorts first,
// and "core:window" precedes "dialog" because 'c' < 'd'.
TEST_F(CatalogueTest, ManifestsInByteOrderWithTotals) {
    EXPECT_EQ(keys(catalogue_->manifests),
              words("core core:app core:event core:image core:menu core:path core:resources "
                    "core:tray core:webview core:window dialog fs log os process shell updater"));
    // These totals are summed over all manifests and then checked against figures derived in the
    // tests further down.
    std::size_t rules = 0, defaults = 0, groups = 0;
    for (const auto& [name, m] : catalogue_->manifests) {
        rules += m.permissions.size();
        groups += m.groups.size();
        // default_group is optional. Where it is present, it must be named "default" and carry an
        // empty description.
        if (m.default_group) {
            ++defaults;
            EXPECT_EQ(m.default_group->identifier, "default") << name;
            EXPECT_EQ(m.default_group->description, "") << name;
        }
        EXPECT_FALSE(m.global_scope_description.has_value()) << name;
        // "default" is only ever a group, never a rule, so a reference ending in ":default" cannot
        // be ambiguous.
        EXPECT_EQ(find_rule(m, "default"), nullptr) << name;
        for (const auto& [id, r] : m.permissions) {
            EXPECT_EQ(id, r.identifier);
            // Rule identifiers must not contain a colon. References are split at their last colon,
            // and manifest names such as "core:path" contain colons, so a colon inside an
            // identifier would move the split point.
            EXPECT_EQ(id.find(':'), std::string::npos);
        }
        for (const auto& [id, g] : m.groups) EXPECT_EQ(id, g.identifier);
        // Only "fs" has named groups. Every other manifest has just its optional default group.
        if (name != "fs") {
            EXPECT_TRUE(m.groups.empty()) << name;
        }
    }
    // 504 is the sum of the per-manifest rule counts in PerManifestSizes:
    // 0+28+8+10+44+16+2+22+36+152+10+136+2+16+4+10+8.
    EXPECT_EQ(rules, 504u);
    // 17 is the number of manifest names checked above, so every manifest has a default group.
    EXPECT_EQ(defaults, 17u);
    // All 151 groups are in "fs": 25 directory stems times 6 kinds, plus deny-default (see
    // FileSystemGroups).
    EXPECT_EQ(groups, 151u);
}

// Outside "fs", the rule count is twice the number of commands because each command has an allow
// and a deny rule. For example, core:menu has 44 rules, which matches the 22 commands counted in
// CommandListsOfPairManifests.
TEST_F(CatalogueTest, PerManifestSizes) {
    struct Case {
        const char* name;
        std::size_t rules;
        std::size_t default_members;
    };
    const Case cases[] = {
        {"core", 0, 9},
        {"core:app", 28, 7},
        {"core:event", 8, 4},
        {"core:image", 10, 5},
        {"core:menu", 44, 22},
        {"core:path", 16, 8},
        {"core:resources", 2, 1},
        {"core:tray", 22, 11},
        {"core:webview", 36, 4},
        {"core:window", 152, 26},
        {"dialog", 10, 5},
        {"fs", 136, 3},
        {"log", 2, 1},
        {"os", 16, 7},
        {"process", 4, 2},
        {"shell", 10, 1},
        {"updater", 8, 4},
    };
    for (const Case& c : cases) {
        const PermissionManifest& m = manifest(c.name);
        EXPECT_EQ(m.permissions.size(), c.rules) << c.name;
        // Uses ASSERT because the next line dereferences default_group; on a miss it stops at the
        // first manifest without one.
        ASSERT_TRUE(m.default_group.has_value()) << c.name;
        EXPECT_EQ(m.default_group->members.size(), c.default_members) << c.name;
    }
}

// Outside "fs" every rule belongs to a command rule pair: allow rules first, then the deny
// rules of the same commands, nothing optional present, and default groups name allow rules.
TEST_F(CatalogueTest, CommandRulePairsOutsideFileSystem) {
    for (const auto& [name, m] : catalogue_->manifests) {
        // "fs" has combined, scope and group-backed rules that do not follow the one-command pair
        // pattern, and FileSystemRuleTable and FileSystemCommandRules check it instead.
        if (name == "fs") continue;
        Strings allowed, denied;
        // Once a deny rule has been seen, any later allow rule is reported, which checks that all
        // allow rules come before all deny rules in table order.
        bool seen_deny = false;
        for (const auto& [id, r] : m.permissions) {
            // Each optional field is tested for engagement or emptiness in a boolean context; a
            // pair rule carries no description, no scope and no platform list.
            EXPECT_FALSE(r.description || r.scope_allow || r.scope_deny || r.platforms) << id;
            if (id.rfind("allow-", 0) == 0) {
                EXPECT_FALSE(seen_deny) << name << ": " << id << " after a deny rule";
                // ASSERT, because the next lines index commands_allow[0].
                ASSERT_EQ(r.commands_allow.size(), 1u) << name << ":" << id;
                EXPECT_TRUE(r.commands_deny.empty());
                // The identifier must be derived from the command. For example, command "set_size"
                // must be named "allow-set-size" and nothing else.
                EXPECT_EQ("allow-" + hyphenated(r.commands_allow[0]), id);
                allowed.push_back(r.commands_allow[0]);
            } else {
                // rfind(prefix, 0) == 0 is a starts-with test. Any identifier that does not start
                // with "allow-" must start with "deny-".
                ASSERT_EQ(id.rfind("deny-", 0), 0u) << name << ":" << id;
                seen_deny = true;
                ASSERT_EQ(r.commands_deny.size(), 1u) << name << ":" << id;
                EXPECT_TRUE(r.commands_allow.empty());
                EXPECT_EQ("deny-" + hyphenated(r.commands_deny[0]), id);
                denied.push_back(r.commands_deny[0]);
            }
        }
        // Comparing the two vectors element by element requires that each command has exactly one
        // allow and one deny rule, and that both appear in the same relative order.
        EXPECT_EQ(allowed, denied) << name;
        // "core" has no rules of its own. Its default members are references to other manifests'
        // default groups, which ReferencesSplitAtTheLastColon checks.
        if (name == "core") continue;
        // Outside "core", each default member must be an allow rule that exists in the same
        // manifest; deny rules are never defaults.
        for (const std::string& member : m.default_group->members) {
            EXPECT_EQ(member.rfind("allow-", 0), 0u) << name << ": " << member;
            EXPECT_NE(find_rule(m, member), nullptr) << name << ": " << member;
        }
    }
}

TEST_F(CatalogueTest, CommandListsOfPairManifests) {
    // Deny rules have an empty commands_allow and are skipped. Outside "fs", each allow rule has
    // exactly one command, so this yields the manifest's command list in rule-table order.
    auto commands = [&](const std::string& name) {
        Strings out;
        for (const auto& [id, r] : manifest(name).permissions) {
            if (!r.commands_allow.empty()) out.push_back(r.commands_allow[0]);
        }
        return out;
    };
    const std::string version_cmd(kFrameworkVersionCommand);
    Strings app = commands("core:app");
    // Renames the version command to the fixed word version_cmd, so the expected list does not
    // depend on the name the build picked. Its position in the list still reflects where the real
    // rule sorts.
    std::replace(app.begin(), app.end(), version_cmd, std::string("version_cmd"));
    EXPECT_EQ(app, words("app_hide app_show bundle_type default_window_icon "
                         "fetch_data_store_identifiers identifier name register_listener "
                         "remove_data_store remove_listener set_app_theme set_dock_visibility "
                         "version_cmd version"));
    EXPECT_EQ(commands("core:webview"),
              words("clear_all_browsing_data create_webview create_webview_window "
                    "get_all_webviews internal_toggle_devtools print reparent "
                    "set_webview_auto_resize set_webview_background_color set_webview_focus "
                    "set_webview_position set_webview_size set_webview_zoom webview_close "
                    "webview_hide webview_position webview_show webview_size"));
    EXPECT_EQ(commands("os"),
              words("arch exe_extension family hostname locale os_type platform version"));
    EXPECT_EQ(commands("shell"), words("execute kill open spawn stdin_write"));
    EXPECT_EQ(
        commands("core:window"),
        words("available_monitors center close create current_monitor cursor_position destroy "
              "get_all_windows hide inner_position inner_size internal_toggle_maximize "
              "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
              "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
              "maximize minimize monitor_from_point outer_position outer_size primary_monitor "
              "request_user_attention scale_factor set_always_on_bottom set_always_on_top "
              "set_background_color set_badge_count set_badge_label set_closable "
              "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
              "set_cursor_visible set_decorations set_effects set_enabled set_focus "
              "set_focusable set_fullscreen set_icon set_ignore_cursor_events set_max_size "
              "set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
              "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
              "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
              "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme "
              "title toggle_maximize unmaximize unminimize"));
    // Only the counts are checked here; 22 and 11 are half of these manifests' 44 and 22 rules.
    EXPECT_EQ(commands("core:menu").size(), 22u);
    EXPECT_EQ(commands("core:tray").size(), 11u);
}

// Default groups are compared without sorting, so their stored order counts. For example,
// core:path lists allow-resolve-directory before allow-resolve, which is the reverse of byte
// order.
TEST_F(CatalogueTest, DefaultGroupsKeepStoredOrder) {
    struct Case {
        const char* manifest;
        const char* members;
    };
    const Case cases[] = {
        {"core",
         "core:path:default core:event:default core:window:default core:webview:default "
         "core:app:default core:image:default core:resources:default core:menu:default "
         "core:tray:default"},
        {"core:app", nullptr},  // checked below: the version command's name is a build choice
        {"core:path",
         "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname "
         "allow-extname allow-basename allow-is-absolute"},
        {"core:webview",
         "allow-get-all-webviews allow-webview-position allow-webview-size "
         "allow-internal-toggle-devtools"},
        {"core:menu",
         "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at "
         "allow-items allow-get allow-popup allow-create-default allow-set-as-app-menu "
         "allow-set-as-window-menu allow-text allow-set-text allow-is-enabled allow-set-enabled "
         "allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
         "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon"},
        {"core:tray",
         "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
         "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
         "allow-set-icon-as-template allow-set-show-menu-on-left-click"},
        {"core:window",
         "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
         "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
         "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
         "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
         "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
         "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
         "allow-is-always-on-top allow-internal-toggle-maximize"},
        {"dialog", "allow-ask allow-confirm allow-message allow-save allow-open"},
        {"os",
         "allow-arch allow-exe-extension allow-family allow-locale allow-os-type allow-platform "
         "allow-version"},
        {"shell", "allow-open"},
        {"updater", "allow-check allow-download allow-install allow-download-and-install"},
        {"fs", "create-app-specific-dirs read-app-specific-dirs-recursive deny-default"},
    };
    for (const Case& c : cases) {
        // A null member list skips the entry here; core:app is checked after the loop.
        if (!c.members) continue;
        EXPECT_EQ(manifest(c.manifest).default_group->members, words(c.members)) << c.manifest;
    }
    // The version rule sits between allow-name and allow-identifier, and its identifier is built
    // through version_rule().
    EXPECT_EQ(manifest("core:app").default_group->members,
              words("allow-version allow-name " + version_rule() +
                    " allow-identifier allow-bundle-type allow-register-listener "
                    "allow-remove-listener"));
    const Strings& window = manifest("core:window").default_group->members;
    // allow-toggle-maximize is a real rule (next line) but is kept out of the default group, while
    // allow-internal-toggle-maximize is in it.
    EXPECT_EQ(std::count(window.begin(), window.end(), "allow-toggle-maximize"), 0);
    EXPECT_NE(find_rule(manifest("core:window"), "allow-toggle-maximize"), nullptr);
}

TEST_F(CatalogueTest, RuleTableOrders) {
    // Distance from a to b in the rule table; fails unless a comes first.
    auto before = [&](const std::string& m, const std::string& a, const std::string& b) {
        Strings k = keys(manifest(m).permissions);
        auto ia = std::find(k.begin(), k.end(), a), ib = std::find(k.begin(), k.end(), b);
        // On a missing name this returns -1 after recording the failure, so an enclosing
        // EXPECT_EQ(..., 1) fails as well instead of reading a bogus distance.
        if (ia == k.end() || ib == k.end()) {
            ADD_FAILURE() << m << ": missing " << a << " or " << b;
            return std::ptrdiff_t{-1};
        }
        EXPECT_LT(ia - k.begin(), ib - k.begin()) << m << ": " << a << " before " << b;
        // A distance of 1 means the two rules are adjacent in the table.
        return ib - ia;
    };
    // "allow-remove" is a prefix of "allow-remove-at", so it sorts first.
    before("core:menu", "allow-remove", "allow-remove-at");
    // These first differ at '-' against 's'; '-' has the lower byte value, so "window-menu"
    // precedes "windows-menu-for-nsapp".
    before("core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp");
    // Likewise '-' sorts before 'i', so "set-max-size" precedes "set-maximizable".
    before("core:window", "allow-set-max-size", "allow-set-maximizable");
    // Adjacency shows that allow-unminimize is the last allow rule and deny-available-monitors the
    // first deny rule, so the allow block ends right where the deny block begins.
    EXPECT_EQ(before("core:window", "allow-unminimize", "deny-available-monitors"), 1);
    // The framework-version command's rules sit between set_dock_visibility and version.
    before("core:app", "allow-set-dock-visibility", version_rule());
    EXPECT_EQ(before("core:app", version_rule(), "allow-version"), 1);
    // The three updater checks together fix the byte order "download" < "download-and-install" <
    // "install".
    before("updater", "allow-download", "allow-download-and-install");
    before("updater", "allow-download-and-install", "allow-install");
    // The table has open before save, while the dialog default group lists save before open, so
    // table order and group order are independent.
    before("dialog", "allow-open", "allow-save");
    // Each of these manifests has a single command, so its table is exactly one pair.
    EXPECT_EQ(keys(manifest("core:resources").permissions), words("allow-close deny-close"));
    EXPECT_EQ(keys(manifest("log").permissions), words("allow-log deny-log"));
}

TEST_F(CatalogueTest, RulesNameExactlyTheirCommand) {
    struct Case {
        const char* manifest;
        const char* rule;
        Strings allow;
        Strings deny;
    };
    // These cases involve identifiers where one is a prefix of another, such as set-size and
    // set-size-constraints, or webview-size and set-webview-size. Each rule must list only its own
    // command, not the commands of its longer neighbours.
    const Case cases[] = {
        {"core:menu", "allow-remove-at", {"remove_at"}, {}},
        {"core:menu", "deny-remove-at", {}, {"remove_at"}},
        {"core:tray", "allow-set-icon-as-template", {"set_icon_as_template"}, {}},
        {"core:window", "allow-set-size", {"set_size"}, {}},
        {"core:window", "allow-set-size-constraints", {"set_size_constraints"}, {}},
        {"core:window", "deny-set-size-constraints", {}, {"set_size_constraints"}},
        {"core:window",
         "allow-set-visible-on-all-workspaces",
         {"set_visible_on_all_workspaces"},
         {}},
        {"core:webview", "allow-webview-size", {"webview_size"}, {}},
        {"core:webview", "allow-set-webview-size", {"set_webview_size"}, {}},
        {"core:webview", "deny-webview-size", {}, {"webview_size"}},
        {"os", "allow-exe-extension", {"exe_extension"}, {}},
        {"shell", "allow-stdin-write", {"stdin_write"}, {}},
        {"shell", "deny-open", {}, {"open"}},
        {"dialog", "deny-open", {}, {"open"}},
        {"updater", "allow-download", {"download"}, {}},
        {"updater", "allow-download-and-install", {"download_and_install"}, {}},
    };
    for (const Case& c : cases) {
        // rule() falls back to an empty rule, so a missing identifier shows up as failed
        // comparisons rather than a crash.
        const PermissionRule& r = rule(c.manifest, c.rule);
        EXPECT_EQ(r.commands_allow, c.allow) << c.manifest << ":" << c.rule;
        EXPECT_EQ(r.commands_deny, c.deny) << c.manifest << ":" << c.rule;
    }
    // The same identifier in two manifests is two distinct rules.
    EXPECT_NE(&rule("shell", "deny-open"), &rule("dialog", "deny-open"));
}

TEST_F(CatalogueTest, ReferencesSplitAtTheLastColon) {
    // The split happens at the last colon: "core:path:default" gives manifest "core:path" and
    // identifier "default".
    auto parts = split_reference("core:path:default");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->manifest, "core:path");
    EXPECT_EQ(parts->identifier, "default");
    // A string without a colon has no manifest part, so split_reference returns an empty result.
    EXPECT_FALSE(split_reference("allow-close"));

    struct Case {
        const char* reference;
        std::size_t members;  // of the group it names
    };
    // The first two references name default groups, whose sizes match PerManifestSizes (8 and 11).
    // The last two name fs groups, which always have two members.
    for (const Case& c : {Case{"core:path:default", 8}, Case{"core:tray:default", 11},
                          Case{"fs:deny-default", 2}, Case{"fs:allow-home-read", 2}}) {
        auto resolved = resolve_reference(*catalogue_, c.reference);
        ASSERT_TRUE(resolved) << c.reference;
        ASSERT_NE(resolved->group, nullptr) << c.reference;
        // A resolved reference names either a group or a rule; for a group, the rule pointer stays
        // null.
        EXPECT_EQ(resolved->rule, nullptr);
        EXPECT_EQ(resolved->group->members.size(), c.members) << c.reference;
    }
    auto close = resolve_reference(*catalogue_, "core:resources:deny-close");
    ASSERT_TRUE(close && close->rule);
    EXPECT_EQ(close->rule->commands_deny, Strings{"close"});
    // The manifest pointer refers to the catalogue's own object, as shown by comparing its address
    // with the one the fixture helper returns.
    EXPECT_EQ(close->manifest, &manifest("core:resources"));

    // Each of these fails for a different reason: an unknown rule, an unknown manifest, no colon
    // at all, an fs name with its words reversed, and "core:path", which splits into manifest
    // "core" and identifier "path", neither a rule nor a group there.
    for (const char* missing : {"core:path:allow-nothing", "core:nothing:default", "default",
                                "fs:default-deny", "core:path"}) {
        EXPECT_FALSE(resolve_reference(*catalogue_, missing)) << missing;
    }
    // Every member of the umbrella resolves to a facility's default group.
    for (const std::string& member : manifest("core").default_group->members) {
        auto resolved = resolve_reference(*catalogue_, member);
        ASSERT_TRUE(resolved && resolved->group) << member;
        EXPECT_EQ(resolved->group->identifier, "default");
    }
}

TEST_F(CatalogueTest, FileSystemRuleTable) {
    // The 136 keys are 25 allow rules, create-app-specific-dirs, 27 deny rules (25 command rules
    // plus two webview-data rules), six read/write bundles, scope, and 75 scope-* rules (25 stems
    // times plain, -index and -recursive).
    EXPECT_EQ(
        keys(manifest("fs").permissions),
        words("allow-copy-file allow-create allow-exists allow-fstat allow-ftruncate allow-lstat "
              "allow-mkdir allow-open allow-read allow-read-dir allow-read-file "
              "allow-read-text-file allow-read-text-file-lines allow-read-text-file-lines-next "
              "allow-remove allow-rename allow-seek allow-size allow-stat allow-truncate "
              "allow-unwatch allow-watch allow-write allow-write-file allow-write-text-file "
              "create-app-specific-dirs deny-copy-file deny-create deny-exists deny-fstat "
              "deny-ftruncate deny-lstat deny-mkdir deny-open deny-read deny-read-dir "
              "deny-read-file deny-read-text-file deny-read-text-file-lines "
              "deny-read-text-file-lines-next deny-remove deny-rename deny-seek deny-size "
              "deny-stat deny-truncate deny-unwatch deny-watch deny-webview-data-linux "
              "deny-webview-data-windows deny-write deny-write-file deny-write-text-file read-all "
              "read-app-specific-dirs-recursive read-dirs read-files read-meta scope scope-app "
              "scope-app-index scope-app-recursive scope-appcache scope-appcache-index "
              "scope-appcache-recursive scope-appconfig scope-appconfig-index "
              "scope-appconfig-recursive scope-appdata scope-appdata-index "
              "scope-appdata-recursive scope-applocaldata scope-applocaldata-index "
              "scope-applocaldata-recursive scope-applog scope-applog-index "
              "scope-applog-recursive scope-audio scope-audio-index scope-audio-recursive "
              "scope-cache scope-cache-index scope-cache-recursive scope-config "
              "scope-config-index scope-config-recursive scope-data scope-data-index "
              "scope-data-recursive scope-desktop scope-desktop-index scope-desktop-recursive "
              "scope-document scope-document-index scope-document-recursive scope-download "
              "scope-download-index scope-download-recursive scope-exe scope-exe-index "
              "scope-exe-recursive scope-font scope-font-index scope-font-recursive scope-home "
              "scope-home-index scope-home-recursive scope-localdata scope-localdata-index "
              "scope-localdata-recursive scope-log scope-log-index scope-log-recursive "
              "scope-picture scope-picture-index scope-picture-recursive scope-public "
              "scope-public-index scope-public-recursive scope-resource scope-resource-index "
              "scope-resource-recursive scope-runtime scope-runtime-index "
              "scope-runtime-recursive scope-temp scope-temp-index scope-temp-recursive "
              "scope-template scope-template-index scope-template-recursive scope-video "
              "scope-video-index scope-video-recursive write-all write-files"));
    for (const auto& [id, r] : manifest("fs").permissions) {
        EXPECT_FALSE(r.description || r.scope_deny || r.platforms) << id;
        // A rule carries scope_allow exactly when its identifier starts with "scope-". The bare
        // "scope" rule does not match the prefix and carries none.
        EXPECT_EQ(r.scope_allow.has_value(), id.rfind("scope-", 0) == 0) << id;
        if (id.rfind("deny-", 0) != 0) {
            // Only deny rules may deny; combined and scope rules never list denied commands.
            EXPECT_TRUE(r.commands_deny.empty()) << id;
        }
    }
    // In fs, deny-default is a group, not a rule, so find_rule must not find it.
    EXPECT_EQ(find_rule(manifest("fs"), "deny-default"), nullptr);
}

TEST_F(CatalogueTest, FileSystemCommandRules) {
    struct Case {
        const char* rule;
        const char* allow;
        const char* deny;
    };
    // In fs, one allow rule can grant several commands; for example, allow-write-file also grants
    // open and write. Each expected list is a words(...) literal, so "" means empty, and the order
    // is significant.
    const Case cases[] = {
        {"allow-write-file", "write_file open write", ""},
        {"deny-write-file", "", "write_file"},
        {"allow-read-text-file-lines", "read_text_file_lines read_text_file_lines_next", ""},
        {"allow-read-text-file-lines-next", "read_text_file_lines_next", ""},
        {"deny-read-text-file-lines", "", "read_text_file_lines"},
        {"allow-copy-file", "copy_file", ""},
        {"create-app-specific-dirs", "mkdir scope-app-index", ""},
        {"read-all",
         "read_dir read_file read open read_text_file read_text_file_lines "
         "read_text_file_lines_next seek stat lstat fstat exists watch unwatch",
         ""},
        {"read-app-specific-dirs-recursive",
         "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next "
         "exists scope-app-recursive",
         ""},
        {"read-dirs", "read_dir stat lstat fstat exists", ""},
        {"read-files",
         "read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek "
         "stat lstat fstat exists",
         ""},
        {"read-meta", "read_dir stat lstat fstat exists size", ""},
        {"write-all",
         "mkdir create copy_file remove rename truncate ftruncate write write_file "
         "write_text_file",
         ""},
        {"write-files",
         "create copy_file remove rename truncate ftruncate write write_file write_text_file", ""},
        {"scope", "", ""},
        {"deny-webview-data-linux", "", ""},
        {"deny-webview-data-windows", "", ""},
    };
    for (const Case& c : cases) {
        const PermissionRule& r = rule("fs", c.rule);
        EXPECT_EQ(r.commands_allow, words(c.allow)) << c.rule;
        EXPECT_EQ(r.commands_deny, words(c.deny)) << c.rule;
    }
    // Every deny rule denies its own command alone; 25 pairs in all.
    std::size_t deny_pairs = 0;
    for (const auto& [id, r] : manifest("fs").permissions) {
        // Skips the two deny-webview-data rules, whose commands_deny is empty, so 27 deny rules
        // give 25 pairs.
        if (id.rfind("deny-", 0) != 0 || r.commands_deny.empty()) continue;
        ++deny_pairs;
        ASSERT_EQ(r.commands_deny.size(), 1u) << id;
        EXPECT_EQ("deny-" + hyphenated(r.commands_deny[0]), id);
        EXPECT_TRUE(r.commands_allow.empty()) << id;
        // substr(5) removes "deny-", so deny-copy-file must have a matching allow-copy-file.
        EXPECT_NE(find_rule(manifest("fs"), "allow-" + id.substr(5)), nullptr) << id;
    }
    EXPECT_EQ(deny_pairs, 25u);
}

TEST_F(CatalogueTest, FileSystemScopeEntries) {
    struct Case {
        const char* rule;
        const char* paths;
    };
    const Case cases[] = {
        {"scope-home", "$HOME $HOME/*"},
        {"scope-home-index", "$HOME"},
        {"scope-home-recursive", "$HOME $HOME/**"},
        {"scope-app-index", "$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG"},
        {"scope-app",
         "$APPCONFIG $APPCONFIG/* $APPDATA $APPDATA/* $APPLOCALDATA $APPLOCALDATA/* $APPCACHE "
         "$APPCACHE/* $APPLOG $APPLOG/*"},
        {"scope-app-recursive",
         "$APPCONFIG $APPCONFIG/** $APPDATA $APPDATA/** $APPLOCALDATA $APPLOCALDATA/** "
         "$APPCACHE $APPCACHE/** $APPLOG $APPLOG/**"},
        {"scope-applocaldata-recursive", "$APPLOCALDATA $APPLOCALDATA/**"},
        {"scope-template", "$TEMPLATE $TEMPLATE/*"},
    };
    for (const Case& c : cases) {
        const PermissionRule& r = rule("fs", c.rule);
        ASSERT_TRUE(r.scope_allow.has_value()) << c.rule;
        EXPECT_EQ(path_values(*r.scope_allow), words(c.paths)) << c.rule;
        EXPECT_TRUE(r.commands_allow.empty() && r.commands_deny.empty()) << c.rule;
    }
    // Checks the exact serialized form, showing that each entry is an object with a single "path"
    // key.
    EXPECT_EQ(rule("fs", "scope-home-recursive").scope_allow->front().dump(),
              R"({"path":"$HOME"})");
    EXPECT_FALSE(rule("fs", "scope").scope_allow.has_value());

    // Every entry is {"path": "$VAR"}, "$VAR/*" or "$VAR/**", forward slashes only.
    std::size_t scope_rules = 0;
    for (const auto& [id, r] : manifest("fs").permissions) {
        if (!r.scope_allow) continue;
        ++scope_rules;
        for (const platform::Json& e : *r.scope_allow) {
            // ASSERT, because the lines below read "path" as a string.
            ASSERT_TRUE(e.is_object() && e.size() == 1 && e.contains("path")) << id;
            const std::string p = e["path"].get<std::string>();
            EXPECT_EQ(p.find('\\'), std::string::npos) << id;
            std::string var = p.substr(0, p.find('/'));
            std::string ending = p.substr(var.size());
            EXPECT_TRUE(ending.empty() || ending == "/*" || ending == "/**") << id << ": " << p;
            // The variable must be '$' followed by at least one character, all of them uppercase
            // ASCII letters.
            EXPECT_TRUE(var.size() > 1 && var[0] == '$' &&
                        std::all_of(var.begin() + 1, var.end(),
                                    [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
                << id << ": " << p;
        }
    }
    // 75 is 25 stems times three variants: plain, -index and -recursive.
    EXPECT_EQ(scope_rules, 75u);  // plus the rule "scope", which carries none
}

TEST_F(CatalogueTest, FileSystemGroups) {
    const PermissionManifest& fs = manifest("fs");
    ASSERT_EQ(fs.groups.size(), 151u);
    // "allow-app-meta" comes first because '-' sorts before 'c', which puts "app-" ahead of
    // "appcache-". "deny-default" comes last because 'd' > 'a'.
    EXPECT_EQ(fs.groups.begin()->first, "allow-app-meta");
    EXPECT_EQ(fs.groups.rbegin()->first, "deny-default");

    const Strings stems = words(
        "app appcache appconfig appdata applocaldata applog audio cache config data desktop "
        "document download exe font home localdata log picture public resource runtime temp "
        "template video");
    Strings expected;
    for (const std::string& s : stems) {
        // The kinds are listed in byte order ("meta" is a prefix of "meta-recursive"), so nesting
        // stem-major reproduces the table's key order.
        for (const char* kind :
             {"meta", "meta-recursive", "read", "read-recursive", "write", "write-recursive"}) {
            expected.push_back("allow-" + s + "-" + kind);
        }
    }
    expected.push_back("deny-default");
    EXPECT_EQ(keys(fs.groups), expected);

    struct Case {
        const char* group;
        const char* members;
    };
    // Each group pairs one bundle rule with one scope rule. The non-recursive meta group uses the
    // -index scope, while the non-recursive read and write groups use the plain scope.
    const Case cases[] = {
        {"allow-home-read", "read-all scope-home"},
        {"allow-home-meta", "read-meta scope-home-index"},
        {"allow-home-meta-recursive", "read-meta scope-home-recursive"},
        {"allow-home-read-recursive", "read-all scope-home-recursive"},
        {"allow-home-write", "write-all scope-home"},
        {"allow-home-write-recursive", "write-all scope-home-recursive"},
        {"allow-app-read", "read-all scope-app"},
        {"allow-appcache-read", "read-all scope-appcache"},
        {"allow-video-write-recursive", "write-all scope-video-recursive"},
        {"deny-default", "deny-webview-data-linux deny-webview-data-windows"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(group("fs", c.group).members, words(c.members)) << c.group;

    // Groups name rules of their own manifest only; only the default group names a group.
    for (const auto& [id, g] : fs.groups) {
        EXPECT_EQ(g.description, "") << id;
        // Every fs group has exactly two members, matching the pairs checked above.
        EXPECT_EQ(g.members.size(), 2u) << id;
        // Group names never coincide with rule names in fs, so resolving "fs:<id>" cannot match
        // both a rule and a group.
        EXPECT_EQ(find_rule(fs, id), nullptr) << id;
        for (const std::string& m : g.members)
            EXPECT_NE(find_rule(fs, m), nullptr) << id << ": " << m;
    }
    for (const std::string& m : fs.default_group->members) {
        // fs is the one default group that names a group (deny-default) as well as rules.
        EXPECT_TRUE(find_rule(fs, m) || fs.groups.count(m)) << m;
    }
    // deny-default, and with it the default group, adds no command and no scope.
    for (const std::string& m : group("fs", "deny-default").members) {
        const PermissionRule& r = rule("fs", m);
        EXPECT_TRUE(r.commands_allow.empty() && r.commands_deny.empty() && !r.scope_allow &&
                    !r.platforms)
            << m;
    }
}

TEST(CatalogueBuild, FreshAndEqualOnEveryBuild) {
    PermissionCatalogue a = build_permission_catalogue();
    PermissionCatalogue b = build_permission_catalogue();
    // Requires operator== on catalogues. Two separate builds must compare equal.
    EXPECT_EQ(a, b);
    // Changing one scope entry in a's copy must affect only a: b stays unchanged and still equals
    // a third fresh build, so separate builds share no mutable state.
    a.manifests.at("fs")
        .permissions.at("scope-home")
        .scope_allow->push_back(platform::Json{{"path", "$TEMP"}});
    EXPECT_NE(a, b);
    EXPECT_EQ(b, build_permission_catalogue());
}

TEST(CatalogueTables, EnteringAPresentKeyReplacesAndHandsBackTheFormer) {
    PermissionCatalogue catalogue;
    PermissionManifest first;
    first.default_group = PermissionGroup{"default", "", {"allow-a"}};
    // On a first insertion, enter_manifest returns an empty optional.
    EXPECT_FALSE(enter_manifest(catalogue, "core:x", first));
    PermissionManifest second;
    // Entering an existing key replaces the value and returns the previous one.
    auto former = enter_manifest(catalogue, "core:x", second);
    ASSERT_TRUE(former);
    EXPECT_EQ(*former, first);
    EXPECT_EQ(catalogue.manifests.at("core:x"), second);
    EXPECT_FALSE(enter_manifest(catalogue, "core", first));
    // "core" sorts before "core:x" because a prefix sorts first.
    EXPECT_EQ(keys(catalogue.manifests), words("core core:x"));  // a prefix sorts first

    PermissionRuleTable rules;
    // In this aggregate, the third field is commands_allow, as the comparisons below confirm.
    EXPECT_FALSE(
        enter_rule(rules, "allow-a", PermissionRule{"allow-a", {}, {"a"}, {}, {}, {}, {}}));
    auto old_rule =
        enter_rule(rules, "allow-a", PermissionRule{"allow-a", {}, {"b"}, {}, {}, {}, {}});
    ASSERT_TRUE(old_rule);
    EXPECT_EQ(old_rule->commands_allow, Strings{"a"});
    EXPECT_EQ(rules.at("allow-a").commands_allow, Strings{"b"});

    PermissionGroupTable groups;
    EXPECT_FALSE(enter_group(groups, "g", PermissionGroup{"g", "", {"x"}}));
    auto old_group = enter_group(groups, "g", PermissionGroup{"g", "", {"y"}});
    ASSERT_TRUE(old_group);
    EXPECT_EQ(old_group->members, Strings{"x"});
    // Replacing an entry keeps the table at one entry; no duplicate key is added.
    EXPECT_EQ(groups.size(), 1u);
}
