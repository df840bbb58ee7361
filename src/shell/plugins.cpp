#include "src/shell/plugins.hpp"

#include <string>
#include <utility>

namespace agent {

namespace {

// Stands in for a plugin whose commands are not built yet: it sets up, and serves no command,
// so the bridge rejects its calls as not found.
class PendingPlugin final : public platform::Plugin {
  public:
    explicit PendingPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(std::string_view, platform::PageCall&) override { return false; }

  private:
    std::string name_;
};

}  // namespace

std::vector<std::unique_ptr<platform::Plugin>> platform_plugins() {
    std::vector<std::unique_ptr<platform::Plugin>> plugins;
    for (const char* name : {"shell", "log", "dialog", "fs", "os", "process", "updater"}) {
        plugins.push_back(std::make_unique<PendingPlugin>(name));
    }
    return plugins;
}

}  // namespace agent
