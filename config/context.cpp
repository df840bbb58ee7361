#include "config/context.hpp"

#include "config/configuration.hpp"
#include "config/must.hpp"
#include "config/permissions.hpp"
#include "config/window_icon.hpp"

#include <utility>

namespace agent {
namespace {

constexpr std::string_view kAuthors = "QVL agents";
constexpr std::string_view kProductDescription = "Quarvel Telemetry Agent";
constexpr std::string_view kPackageName = "qvl-telemetry-agent";

}  // namespace

platform::IconImage window_icon() {
    return platform::IconImage{std::span<const std::uint8_t>(kWindowIconRgba), kWindowIconWidth,
                               kWindowIconHeight};
}

void PageAssets::setup(const platform::AppHandle&) {}

std::optional<platform::PageAsset> PageAssets::get(std::string_view) const { return std::nullopt; }

std::vector<platform::PageAsset> PageAssets::list() const { return {}; }

std::vector<platform::CspHash> PageAssets::csp_hashes(std::string_view) const { return {}; }

platform::AgentContext build_app_context(PageAssets assets) {
    platform::AgentConfig configuration = build_agent_config();
    auto page_assets = std::make_unique<PageAssets>(std::move(assets));

    platform::ProductInfo product_info{
        std::string(kProductName),
        must(platform::parse_semver(kProductVersion), "product version"),
        kAuthors,
        kProductDescription,
        kPackageName,
    };

    platform::PagePermissions page_permissions =
        build_page_permissions(build_permission_catalogue());

    return platform::AgentContext{
        std::move(configuration),
        std::move(page_assets),
        window_icon(),
        std::nullopt,
        std::nullopt,
        std::move(product_info),
        std::move(page_permissions),
        std::nullopt,
    };
}

}  // namespace agent
