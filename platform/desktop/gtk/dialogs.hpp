#pragma once
// The dialogs the application manages: the commands' pickers (DialogFacility, the calling
// worker waits) and the dialog plugin's boxes and choosers (NativeDialogs, never waited for).
// Both open on the main thread, over the asking window while it is shown.

#include "platform/desktop/gtk/desktop.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/plugins/dialog/native_dialogs.hpp"

#include <memory>

namespace platform::desktop::gtk {

std::shared_ptr<DialogFacility> command_dialogs(std::weak_ptr<GtkDesktop> desktop);
std::shared_ptr<plugins::NativeDialogs> plugin_dialogs(std::weak_ptr<GtkDesktop> desktop);

}  // namespace platform::desktop::gtk
