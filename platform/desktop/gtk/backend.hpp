#pragma once
// The GTK/WebKitGTK/AppIndicator backend. Its header names no toolkit type; its sources are the
// only code that includes the toolkit's headers.

#include "platform/base/result.hpp"
#include "platform/desktop/core.hpp"

#include <functional>

namespace platform::desktop::gtk {

// Opens the display on the calling thread, which becomes the main thread, and makes the
// application's desktop, page bridge and dialogs (managed as DialogFacility).
Result<void> start(App::Core& core);

// Runs `first` once the event loop has started, then the loop; never returns.
[[noreturn]] void run(App::Core& core, std::function<void()> first);

// Hands work to the main thread; from the main thread itself it runs at once.
void post(std::function<void()> work);

}  // namespace platform::desktop::gtk
