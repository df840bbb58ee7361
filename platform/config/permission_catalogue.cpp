/*
 * Stores and looks up permission manifests, their rules and their groups in byte-ordered maps, and
 * resolves text references of the form "<manifest>:<identifier>". The three enter functions share
 * one insert-or-replace helper. resolve_reference chains split_reference, find_manifest, find_rule
 * and find_group.
 */
#include "platform/config/permission_catalogue.hpp"

#include <utility>

namespace platform {
namespace {

template <typename Table, typename Value>
std::optional<Value> enter(Table& table, std::string key, Value value) {
    // try_emplace leaves value untouched when the key already exists, so it can still be moved in
    // below as the replacement.
    auto [it, inserted] = table.try_emplace(std::move(key), std::move(value));
    if (inserted) return std::nullopt;
    // The old value is moved out before it is overwritten so the caller gets it back; a new key
    // gives nullopt instead.
    std::optional<Value> former = std::move(it->second);
    it->second = std::move(value);
    return former;
}

}  // namespace

std::optional<PermissionManifest> enter_manifest(PermissionCatalogue& catalogue, std::string name,
                                                 PermissionManifest manifest) {
    return enter(catalogue.manifests, std::move(name), std::move(manifest));
}

std::optional<PermissionRule> enter_rule(PermissionRuleTable& table, std::string identifier,
                                         PermissionRule rule) {
    return enter(table, std::move(identifier), std::move(rule));
}

std::optional<PermissionGroup> enter_group(PermissionGroupTable& table, std::string identifier,
                                           PermissionGroup group) {
    return enter(table, std::move(identifier), std::move(group));
}

const PermissionManifest* find_manifest(const PermissionCatalogue& catalogue,
                                        std::string_view name) {
    auto it = catalogue.manifests.find(name);
    return it == catalogue.manifests.end() ? nullptr : &it->second;
}

const PermissionRule* find_rule(const PermissionManifest& manifest, std::string_view identifier) {
    auto it = manifest.permissions.find(identifier);
    return it == manifest.permissions.end() ? nullptr : &it->second;
}

const PermissionGroup* find_group(const PermissionManifest& manifest, std::string_view identifier) {
    // The default group lives in its own field, never in groups, so "default" has to be routed
    // there.
    if (identifier == "default") return manifest.default_group ? &*manifest.default_group : nullptr;
    auto it = manifest.groups.find(identifier);
    return it == manifest.groups.end() ? nullptr : &it->second;
}

std::optional<PermissionReference> split_reference(std::string_view reference) {
    // Splitting at the last colon keeps colons in the manifest name:
    // "core:app:allow-toolkit-version" gives manifest "core:app" and identifier
    // "allow-toolkit-version".
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Both views point into reference, so they stay valid only while that text lives.
    return PermissionReference{reference.substr(0, colon), reference.substr(colon + 1)};
}

std::optional<ResolvedPermission> resolve_reference(const PermissionCatalogue& catalogue,
                                                    std::string_view reference) {
    auto parts = split_reference(reference);
    if (!parts) return std::nullopt;
    const PermissionManifest* manifest = find_manifest(catalogue, parts->manifest);
    if (!manifest) return std::nullopt;
    ResolvedPermission resolved{manifest, find_rule(*manifest, parts->identifier),
                                find_group(*manifest, parts->identifier)};
    // A reference naming neither a rule nor a group fails. Both look-ups always run, so a name
    // present in both tables fills both pointers.
    if (!resolved.rule && !resolved.group) return std::nullopt;
    return resolved;
}

}  // namespace platform
