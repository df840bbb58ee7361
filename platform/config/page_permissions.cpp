/*
 * Decides whether one page call may run by matching it against grant lists. A grant fits a caller
 * when its context fits the caller's origin (and, for remote pages, the page URL) and either its
 * web-view or its window label patterns match. A command passes when some grant in its list fits
 * and, for plugin commands, no denying grant fits first.
 */
#include "platform/config/page_permissions.hpp"

#include <utility>

namespace platform {
namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (matches(pattern, label)) return true;
    }
    return false;
}

bool grant_matches(const CommandGrant& grant, const PageCaller& caller,
                   const std::optional<url::Url>& page_url) {
    // Local grants admit only app content; remote grants need a remote caller, a parsed URL and a
    // stored pattern that accepts that URL.
    if (grant.context.kind == GrantContext::Kind::local) {
        if (caller.origin != PageCaller::Origin::app_content) return false;
    } else {
        if (caller.origin != PageCaller::Origin::remote || !page_url || !grant.context.remote) {
            return false;
        }
        if (!grant.context.remote->compiled.test(*page_url)) return false;
    }
    // Either label is enough: a grant naming only windows admits every web view inside a matching
    // window.
    return any_matches(grant.webviews, caller.webview_label) ||
           any_matches(grant.windows, caller.window_label);
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, const PageCaller& caller) {
    // The remote URL is parsed once per check and shared by all grants; a failed parse leaves it
    // empty, so no remote grant can match.
    std::optional<url::Url> page_url;
    if (caller.origin == PageCaller::Origin::remote) {
        if (auto parsed = url::parse_url(caller.url)) page_url = std::move(*parsed);
    }
    for (const auto& grant : grants) {
        if (grant_matches(grant, caller, page_url)) return true;
    }
    return false;
}

Unexpected<std::string> not_allowed(std::string_view command) {
    return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

Result<RemotePattern> read_remote_pattern(std::string_view text) {
    auto compiled = compile_remote_pattern(text);
    if (!compiled) return fail(std::move(compiled).error());
    return RemotePattern{std::string(text), std::move(*compiled)};
}

Result<void> check_page_call(const PagePermissions& permissions, std::string_view command,
                             const PageCaller& caller) {
    if (command == kInternalDataChannelCommand) return {};
    constexpr std::string_view kPluginPrefix = "plugin:";
    // substr clamps to the name's length, so short names such as "ping" simply fail the comparison
    // and are treated as application commands.
    if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
        if (any_grant_matches(permissions.app_command_grants, caller)) return {};
        return not_allowed(command);
    }
    // Nothing is denied explicitly, but a denial would win over any grant.
    if (const auto denied = permissions.denied_commands.find(command);
        denied != permissions.denied_commands.end() && any_grant_matches(denied->second, caller)) {
        return not_allowed(command);
    }
    // A plugin command with no entry in the allowed table is refused, even if the caller would fit
    // another command's grants.
    const auto allowed = permissions.allowed_commands.find(command);
    if (allowed == permissions.allowed_commands.end() ||
        !any_grant_matches(allowed->second, caller)) {
        return not_allowed(command);
    }
    return {};
}

}  // namespace platform
