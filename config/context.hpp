#pragma once
// The agent's application context: its configuration, window icon, product information and
// page permissions, and the table of its page files.

#include "platform/config/app_context.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace agent {

// The agent's own 32 x 32 window icon (the same picture as icons/icon.ico).
platform::IconImage window_icon();

// The table of page files. The agent carries no page content of its own, so it is empty:
// no file, no hash for every page, no hash for any one page.
class PageAssets final : public platform::PageAssetSource {
  public:
    void setup(const platform::AppHandle& app) override;
    std::optional<platform::PageAsset> get(std::string_view path) const override;
    std::vector<platform::PageAsset> list() const override;
    std::vector<platform::CspHash> csp_hashes(std::string_view page_path) const override;
};

// Builds the context fresh, taking over the page assets. A fixed value that does not parse
// is fatal.
platform::AgentContext build_app_context(PageAssets assets);

}  // namespace agent
