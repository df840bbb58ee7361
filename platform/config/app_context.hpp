#pragma once
// The application context: everything the framework needs to start an application, fixed at
// build time and built once at start-up.

#include "platform/app/app_handle.hpp"
#include "platform/config/agent_config.hpp"
#include "platform/config/page_permissions.hpp"
#include "platform/config/semver.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// RGBA pixels (rows top to bottom) with their size. The pixels are referred to, not owned.
struct IconImage {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const IconImage& other) const {
        return width == other.width && height == other.height &&
               std::ranges::equal(rgba, other.rgba);
    }
};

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
    virtual void setup(const AppHandle& app) = 0;
    virtual std::optional<PageAsset> get(std::string_view path) const = 0;
    virtual std::vector<PageAsset> list() const = 0;
    virtual std::vector<CspHash> csp_hashes(std::string_view page_path) const = 0;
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

}  // namespace platform
