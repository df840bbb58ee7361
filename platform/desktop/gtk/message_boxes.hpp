#pragma once
// The dialog plugin's message boxes (GtkMessageDialog).

#include "platform/plugins/dialog/native_dialogs.hpp"

#include <gtk/gtk.h>

namespace platform::desktop::gtk {

// Shows the box without blocking, over parent when there is one; `done` runs on the main thread
// when it closes. On the main thread only.
void open_message_box(GtkWindow* parent, const plugins::MessageRequest& request,
                      plugins::MessageDone done);

}  // namespace platform::desktop::gtk
