#pragma once
// Which framework commands an application's pages may call, from which windows and origins, and
// the file-system scope; plus the check of one page call against them.

#include "platform/base/json.hpp"
#include "platform/base/result.hpp"
#include "platform/config/permission_catalogue.hpp"
#include "platform/glob/label_pattern.hpp"
#include "platform/url/url.hpp"
#include "platform/urlpattern/url_pattern.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A remote page pattern: its text as written and the compiled URL pattern. Copies share the
// compiled form.
struct RemotePattern {
    std::string text;
    UrlPattern compiled;
};

// Reads a remote pattern text as a URL Pattern constructor string, widening an absent or empty
// search and hash to "*" and an absent, empty or "/" pathname to "*", then compiles it.
Result<RemotePattern> read_remote_pattern(std::string_view text);

// Where a granted page must come from: the application's own content, or a remote page whose
// URL matches the pattern.
struct GrantContext {
    enum class Kind { local, remote };
    Kind kind = Kind::local;
    std::optional<RemotePattern> remote;  // set for Kind::remote
};

struct CommandGrant {
    GrantContext context;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope;  // key into CommandScopes
};

// Command key ("plugin:dialog|open") to its grants; ordered by the keys' bytes.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ScopeEntries {
    std::vector<Json> allow;
    std::vector<Json> deny;
    bool operator==(const ScopeEntries&) const = default;
};

struct PagePermissions {
    PermissionCatalogue catalogue;
    CommandGrantTable allowed_commands;
    CommandGrantTable denied_commands;
    std::map<std::uint64_t, ScopeEntries> command_scopes;
    std::map<std::string, ScopeEntries, std::less<>> global_scopes;
    // The grants under which the application's own commands (names without "plugin:") are
    // admitted.
    std::vector<CommandGrant> app_command_grants;
};

// The calling page as the page bridge sees it: where its content comes from and the labels of
// its web view and of the window that holds it.
struct PageCaller {
    enum class Origin { app_content, remote };
    Origin origin = Origin::app_content;
    std::string_view url;  // the page's full URL when remote
    std::string_view window_label;
    std::string_view webview_label;
};

// The framework's internal data channel, which is never refused by the check.
inline constexpr std::string_view kInternalDataChannelCommand = "plugin:data-channel|fetch";

// Admits or refuses one page call. Names beginning "plugin:" are keys of allowed_commands;
// any other name is one of the application's own commands, admitted under app_command_grants.
// Refusal text: "Command <name> not allowed by ACL". Any URL that does not parse, or a remote
// caller without one, matches no remote grant.
Result<void> check_page_call(const PagePermissions& permissions, std::string_view command,
                             const PageCaller& caller);

}  // namespace platform
