#pragma once
// The application context: everything the framework needs to start the agent, fixed at build
// time and built once at start-up.

#include "config/agent_config.hpp"
#include "config/page_permissions.hpp"
#include "config/semver.hpp"
#include "platform/app/app_handle.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// RGBA pixels (rows top to bottom) with their size. The pixels are referred to, not owned.
struct IconImage {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const IconImage& other) const;
};

// The agent's own 32 x 32 window icon (the same picture as icons/icon.ico).
IconImage window_icon();

struct ProductInfo {
    std::string product_name;
    SemVer product_version;
    std::string_view authors;
    std::string_view product_description;
    std::string_view package_name;
    bool operator==(const ProductInfo&) const = default;
};

// One file the application would serve to its web views.
struct PageAsset {
    std::string path;
    std::vector<std::uint8_t> bytes;
    bool operator==(const PageAsset&) const = default;
};

// A content-security hash of a script or style, e.g. "sha256-...".
struct CspHash {
    std::string kind;  // "script" or "style"
    std::string value;
    bool operator==(const CspHash&) const = default;
};

// What the framework asks of the application's own page files.
class PageAssetSource {
  public:
    virtual ~PageAssetSource() = default;
    virtual void setup(const platform::AppHandle& app) = 0;
    virtual std::optional<PageAsset> get(std::string_view path) const = 0;
    virtual std::vector<PageAsset> list() const = 0;
    virtual std::vector<CspHash> csp_hashes(std::string_view page_path) const = 0;
};

// The table of page files. The agent carries no page content of its own, so it is empty:
// no file, no hash for every page, no hash for any one page.
class PageAssets final : public PageAssetSource {
  public:
    void setup(const platform::AppHandle& app) override;
    std::optional<PageAsset> get(std::string_view path) const override;
    std::vector<PageAsset> list() const override;
    std::vector<CspHash> csp_hashes(std::string_view page_path) const override;
};

struct AgentContext {
    AgentConfig configuration;
    std::unique_ptr<PageAssetSource> page_assets;
    IconImage window_icon;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<IconImage> tray_icon;
    ProductInfo product_info;
    PagePermissions page_permissions;
    std::optional<std::vector<std::string>> plugin_scripts;
};

// Builds the context fresh, taking over the page assets. A fixed value that does not parse
// is fatal.
AgentContext build_app_context(PageAssets assets);

}  // namespace agent
