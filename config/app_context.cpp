#include "config/app_context.hpp"

#include "config/must.hpp"
#include "config/window_icon.hpp"

#include <algorithm>
#include <utility>

namespace agent {
namespace {

constexpr std::string_view kAuthors = "QVL agents";
constexpr std::string_view kProductDescription = "Quarvel Telemetry Agent";
constexpr std::string_view kPackageName = "qvl-telemetry-agent";

}  // namespace

bool IconImage::operator==(const IconImage& other) const {
    return width == other.width && height == other.height && std::ranges::equal(rgba, other.rgba);
}

IconImage window_icon() {
    return IconImage{std::span<const std::uint8_t>(kWindowIconRgba), kWindowIconWidth,
                     kWindowIconHeight};
}

void PageAssets::setup(const platform::AppHandle&) {}

std::optional<PageAsset> PageAssets::get(std::string_view) const { return std::nullopt; }

std::vector<PageAsset> PageAssets::list() const { return {}; }

std::vector<CspHash> PageAssets::csp_hashes(std::string_view) const { return {}; }

AgentContext build_app_context(PageAssets assets) {
    AgentConfig configuration = build_agent_config();
    auto page_assets = std::make_unique<PageAssets>(std::move(assets));

    ProductInfo product_info{
        std::string(kProductName),
        must(parse_semver(kProductVersion), "product version"),
        kAuthors,
        kProductDescription,
        kPackageName,
    };

    PagePermissions page_permissions = build_page_permissions(build_permission_catalogue());

    return AgentContext{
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
