#include "config/configuration.hpp"

#include "config/build_settings.hpp"
#include "config/must.hpp"

#include <utility>

namespace agent {
namespace {

platform::WindowEntry main_window_entry() {
    platform::WindowEntry entry;
    entry.label = "main";
    entry.url = platform::WindowUrl{platform::WindowUrl::Kind::app, "index.html"};
    entry.title = "Quarvel Telemetry";
    entry.create = false;
    entry.width = 1280;
    entry.height = 850;
    return entry;
}

}  // namespace

std::string production_url_text() {
    return std::string("https://") + build_settings::kAppHost + "/?desktop=1";
}

std::string update_manifest_url_text() {
    return std::string("https://") + build_settings::kReleaseHost + "/telemetry-agent/latest.json";
}

platform::AgentConfig build_agent_config() {
    platform::AgentConfig config;
    config.product_name = kProductName;
    config.version = kProductVersion;
    config.identifier = build_settings::kAppIdentifier;

    config.app.windows.push_back(main_window_entry());

    config.build.dev_url =
        must(platform::url::parse_url("http://localhost:5173/"), "development content address");
    config.build.production_url =
        must(platform::url::parse_url(production_url_text()), "production content address");

    config.bundle.icons = {"icons/icon.ico"};

    config.plugins.emplace("shell", platform::Json{{"open", true}});
    platform::Json updater = platform::Json::object();
    updater["endpoints"] = platform::Json::array({update_manifest_url_text()});
    updater["pubkey"] = build_settings::kUpdaterPublicKey;
    config.plugins.emplace("updater", std::move(updater));
    return config;
}

}  // namespace agent
