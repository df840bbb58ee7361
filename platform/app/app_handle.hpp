#pragma once
// The handle to the running application that commands receive as `app`: event emission to
// every window and the managed application state. Copies share one application.

#include "platform/base/fatal.hpp"
#include "platform/base/json.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Delivers an app-wide event to every window. Implemented by the desktop shell's page bridge,
// and by RecordingEmitter for tests.
class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Returns false when the event could not be delivered; emitters of the agent ignore it.
    virtual bool emit_all(std::string_view event, const Json& payload) = 0;
};

// Type-indexed values registered once at start-up and looked up by every call.
class ManagedState {
  public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::shared_lock lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class AppHandle {
  public:
    AppHandle(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<ManagedState> state)
        : emitter_(std::move(emitter)), state_(std::move(state)) {}

    // Emits to every window; a failed delivery is ignored.
    void emit(std::string_view event, const Json& payload) const {
        if (emitter_) static_cast<void>(emitter_->emit_all(event, payload));
    }

    template <class T>
    void manage(std::shared_ptr<T> value) const {
        state_->manage(std::move(value));
    }

    template <class T>
    std::shared_ptr<T> try_state() const {
        return state_->try_get<T>();
    }

    // State that start-up registers before any page call can arrive: its absence means the
    // program is broken, a fatal error.
    template <class T>
    std::shared_ptr<T> required_state(std::string_view type_name, std::string_view asked_by) const {
        auto value = try_state<T>();
        if (!value) {
            fatal("state not managed: `" + std::string(type_name) + "` was asked for by `" +
                  std::string(asked_by) + "` before it was registered");
        }
        return value;
    }

  private:
    std::shared_ptr<EventEmitter> emitter_;
    std::shared_ptr<ManagedState> state_;
};

// Keeps every emitted event, for tests.
class RecordingEmitter final : public EventEmitter {
  public:
    struct Event {
        std::string name;
        Json payload;
    };

    bool emit_all(std::string_view event, const Json& payload) override {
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

// An application with a recording emitter and empty managed state, for tests.
inline std::pair<AppHandle, std::shared_ptr<RecordingEmitter>> make_recording_app() {
    auto emitter = std::make_shared<RecordingEmitter>();
    return {AppHandle(emitter, std::make_shared<ManagedState>()), emitter};
}

}  // namespace platform
