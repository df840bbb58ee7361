#pragma once
// The tray facility, "plugin:tray|<command>": extra tray icons a page creates, each a resource
// of its web view until resources|close or remove_by_id. See docs/plugins/tray.md.

#include "platform/plugin/plugin.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::plugins {

class TrayPlugin final : public Plugin {
  public:
    TrayPlugin();
    std::string_view name() const override { return "tray"; }
    bool handle(std::string_view command, PageCall& call) override;

    // Which web view owns which tray id; shared with the trays, which leave it when they end.
    struct Registry {
        std::mutex mutex;
        std::map<std::string, std::pair<std::string, std::uint64_t>, std::less<>> owners;
    };

  private:
    std::shared_ptr<Registry> registry_;
    std::uint64_t next_id_ = 0;
};

}  // namespace platform::plugins
