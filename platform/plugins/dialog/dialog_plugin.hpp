#pragma once
// The page's "plugin:dialog|<command>": message, ask and confirm boxes and the open and save
// file choosers, shown by the application's NativeDialogs. Each call is answered when its
// dialog closes. The page's own alert, confirm and prompt are left to the web view's synchronous
// script dialogs: a replacement could only answer with a promise, which is always truthy.

#include "platform/plugin/plugin.hpp"
#include "platform/plugins/dialog/native_dialogs.hpp"

namespace platform::plugins {

class DialogPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "dialog"; }
    bool handle(std::string_view command, PageCall& call) override;
};

}  // namespace platform::plugins
