#pragma once
// Watch facilities whose start fails: the system cannot make the thread's wake-up signal, or
// cannot start the thread.

#include "platform/notify/notify.hpp"

#include <cerrno>
#include <memory>
#include <utility>

namespace test_support {

enum class NotifyFault { wakeup_signal, thread_start };

// A facility of its own whose first start fails at the given step; its next start takes the
// system's resources.
inline std::shared_ptr<platform::notify::Facility> facility_failing_once(NotifyFault fault) {
    auto resources = platform::notify::system_resources();
    auto armed = std::make_shared<bool>(true);  // a facility serialises its starts
    if (fault == NotifyFault::wakeup_signal) {
        resources.make_wake_signal = [armed, system = resources.make_wake_signal] {
            if (!std::exchange(*armed, false)) return system();
            errno = EMFILE;
            return -1;
        };
    } else {
        resources.start_thread = [armed, system = resources.start_thread](
                                     std::function<void()> body) -> platform::Result<std::thread> {
            if (!std::exchange(*armed, false)) return system(std::move(body));
            return platform::fail("Resource temporarily unavailable");
        };
    }
    return platform::notify::make_facility(std::move(resources));
}

}  // namespace test_support
