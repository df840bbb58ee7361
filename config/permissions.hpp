#pragma once
// The agent's page permissions: which framework commands its pages may call, from which windows
// and origins, the file-system scope, and the catalogue of the permissions on offer.

#include "platform/config/page_permissions.hpp"
#include "platform/config/permission_catalogue.hpp"

#include <string>
#include <vector>

namespace agent {

// The 17 manifests of the delivered build, fresh on every call.
platform::PermissionCatalogue build_permission_catalogue();

// The 121 command keys the page may call, in byte order.
const std::vector<std::string>& allowed_command_keys();

// The five grants every key carries: the application's own content, then https pages of the
// app host (texts "https://<host>", ".../", ".../*", ".../**"), each in the windows
// "auth-popup-*" and "main". A pattern that does not compile is fatal.
std::vector<platform::CommandGrant> standard_grants();

// Builds the permissions fresh around the given catalogue: every key above and the agent's own
// commands under the standard grants, and the home folder as the file-system scope.
platform::PagePermissions build_page_permissions(platform::PermissionCatalogue catalogue);

}  // namespace agent
