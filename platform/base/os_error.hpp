#pragma once

#include <string>

namespace platform {

// The system's message for an errno value in the form the page receives it:
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// os_error_text of the calling thread's current errno.
std::string last_os_error_text();

}  // namespace platform
