#pragma once
// The main thread: the one that opened the display and runs the event loop.

namespace platform::desktop::gtk {

void mark_main_thread();
bool on_main_thread();
// A backend call from any other thread means the program is broken (fatal).
void require_main_thread(const char* operation);

}  // namespace platform::desktop::gtk
