#pragma once
// The catalogue of every permission that the framework's built-in facilities and its plugins
// offer to a page. It is vocabulary only: what a page may actually call is decided by the grants
// that sit beside it in PagePermissions.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.hpp"

namespace platform {

// Name of the core:app command that reports the framework's own version. Its rules are
// "allow-toolkit-version" / "deny-toolkit-version"; the page calls it as
// "plugin:app|toolkit_version".
inline constexpr std::string_view kFrameworkVersionCommand = "toolkit_version";

// One named permission. Optional members stay absent (never an empty list) when not given.
struct PermissionRule {
    std::string identifier;  // unique in its manifest, never contains ':'
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<Json>> scope_allow;  // entries such as {"path":"$HOME"}
    std::optional<std::vector<Json>> scope_deny;
    std::optional<std::vector<std::string>> platforms;  // absent: every platform

    bool operator==(const PermissionRule&) const = default;
};

// A named set of permissions. Members keep their stored order; a member without ':' names a
// rule or group of the same manifest, one with ':' is a reference into another manifest.
struct PermissionGroup {
    std::string identifier;  // "default" for a manifest's default group
    std::string description;
    std::vector<std::string> members;

    bool operator==(const PermissionGroup&) const = default;
};

// Tables ordered by the bytes of their keys; std::less<> also allows string_view look-ups.
using PermissionRuleTable = std::map<std::string, PermissionRule, std::less<>>;
using PermissionGroupTable = std::map<std::string, PermissionGroup, std::less<>>;

struct PermissionManifest {
    std::optional<PermissionGroup> default_group;
    PermissionRuleTable permissions;
    PermissionGroupTable groups;  // never holds the default group
    std::optional<Json> global_scope_description;

    bool operator==(const PermissionManifest&) const = default;
};

using PermissionManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// Manifest name ("core", "core:app", "dialog", ...) to manifest.
struct PermissionCatalogue {
    PermissionManifestTable manifests;

    bool operator==(const PermissionCatalogue&) const = default;
};

// Table operations. Each hands back what the key held before, if anything.
std::optional<PermissionManifest> enter_manifest(PermissionCatalogue& catalogue, std::string name,
                                                 PermissionManifest manifest);
std::optional<PermissionRule> enter_rule(PermissionRuleTable& table, std::string identifier,
                                         PermissionRule rule);
std::optional<PermissionGroup> enter_group(PermissionGroupTable& table, std::string identifier,
                                           PermissionGroup group);

// Look-ups; nullptr when nothing has that name.
const PermissionManifest* find_manifest(const PermissionCatalogue& catalogue,
                                        std::string_view name);
const PermissionRule* find_rule(const PermissionManifest& manifest, std::string_view identifier);
// "default" names the manifest's default group; any other identifier is looked up in `groups`.
const PermissionGroup* find_group(const PermissionManifest& manifest, std::string_view identifier);

// A reference "<manifest>:<identifier>" split at its last colon; nullopt without a colon.
struct PermissionReference {
    std::string_view manifest;
    std::string_view identifier;
};
std::optional<PermissionReference> split_reference(std::string_view reference);

// What a reference names: a rule or a group (at most one is set).
struct ResolvedPermission {
    const PermissionManifest* manifest = nullptr;
    const PermissionRule* rule = nullptr;
    const PermissionGroup* group = nullptr;
};
std::optional<ResolvedPermission> resolve_reference(const PermissionCatalogue& catalogue,
                                                    std::string_view reference);

}  // namespace platform
