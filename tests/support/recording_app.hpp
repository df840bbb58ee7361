#pragma once
// An application handle whose events are recorded instead of delivered to windows.

#include "platform/app/app_handle.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// Keeps every emitted event.
class RecordingEmitter final : public platform::EventEmitter {
  public:
    struct Event {
        std::string name;
        platform::Json payload;
    };

    bool emit_all(std::string_view event, const platform::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        return true;
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// An application with a recording emitter and empty managed state.
inline std::pair<platform::AppHandle, std::shared_ptr<RecordingEmitter>> make_recording_app() {
    auto emitter = std::make_shared<RecordingEmitter>();
    return {platform::AppHandle(emitter, std::make_shared<platform::ManagedState>()), emitter};
}

}  // namespace test_support
