#pragma once
// The web view facility, "plugin:webview|<command>": the web views of the application, the
// calling page's own (or the one named by `label`) position and size, and its developer tools.
// See docs/plugins/webview.md.

#include "platform/plugin/plugin.hpp"

namespace platform::plugins {

class WebviewPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "webview"; }
    bool handle(std::string_view command, PageCall& call) override;
};

}  // namespace platform::plugins
