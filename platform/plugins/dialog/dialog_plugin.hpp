#pragma once
// The page's "plugin:dialog|<command>": message, ask and confirm boxes and the open and save
// file choosers, shown by the application's NativeDialogs. Each call is answered when its
// dialog closes. The page script makes the page's alert a native message box and its confirm a
// native confirm box whose answer is a promise.

#include "platform/plugin/plugin.hpp"
#include "platform/plugins/dialog/native_dialogs.hpp"

namespace platform::plugins {

class DialogPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "dialog"; }
    std::string page_script() const override;
    bool handle(std::string_view command, PageCall& call) override;
};

}  // namespace platform::plugins
