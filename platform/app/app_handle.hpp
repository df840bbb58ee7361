#pragma once
// The handle to the running application that commands receive as `app`: event emission, the
// managed application state and, in the running agent, its windows, tray and exit. Copies share
// one application.

#include "platform/app/desktop.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/json.hpp"
#include "platform/base/private_folders.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Type-indexed values registered once at start-up and looked up by every call. A type
// registered twice means the program is broken (fatal): each command relies on the one value.
class ManagedState {
  public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        const bool added = values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
        if (!added) {
            lock.unlock();
            fatal(std::string("state managed twice: `") + typeid(T).name() +
                  "` was registered already");
        }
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
    // An application without windows: events go to the emitter alone.
    AppHandle(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<ManagedState> state)
        : emitter_(std::move(emitter)), state_(std::move(state)) {}

    // The running application: its desktop delivers the events too.
    static AppHandle with_desktop(std::shared_ptr<Desktop> desktop,
                                  std::shared_ptr<ManagedState> state) {
        AppHandle app(desktop, std::move(state));
        app.desktop_ = std::move(desktop);
        return app;
    }

    // Emits to every window; a failed delivery is ignored.
    void emit(std::string_view event, const Json& payload) const {
        if (emitter_) static_cast<void>(emitter_->emit_all(event, payload));
    }

    // Emits to the windows labelled `window_label` only; a failed delivery is ignored.
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) const {
        if (desktop_) static_cast<void>(desktop_->emit_to(window_label, event, payload));
    }

    // The window of that label holding a web view; none when there is no such window.
    std::optional<Window> get_window(std::string_view label) const;

    Result<void> build_window(WindowSpec spec) const {
        if (!desktop_) return fail(no_desktop);
        return desktop_->build_window(*this, std::move(spec));
    }
    Result<MenuItemRef> create_menu_item(std::string_view id, std::string_view text, bool enabled,
                                         std::optional<std::string> accelerator) const {
        if (!desktop_) return fail(no_desktop);
        return desktop_->create_menu_item(id, text, enabled, std::move(accelerator));
    }
    Result<MenuRef> create_menu(const std::vector<MenuItemRef>& items) const {
        if (!desktop_) return fail(no_desktop);
        return desktop_->create_menu(items);
    }
    Result<void> build_tray(TraySpec spec) const {
        if (!desktop_) return fail(no_desktop);
        return desktop_->build_tray(*this, std::move(spec));
    }
    bool tray_visible() const { return desktop_ && desktop_->tray_visible(); }

    // Ends the process with the code at once. Without a desktop the process ends all the same.
    [[noreturn]] void exit(int code) const;

    Desktop* desktop() const noexcept { return desktop_.get(); }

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
    static constexpr const char* no_desktop = "the application has no desktop";
    std::shared_ptr<EventEmitter> emitter_;
    std::shared_ptr<ManagedState> state_;
    std::shared_ptr<Desktop> desktop_;
};

// A window of the application, named by its label. Its operations run on the main thread.
class Window {
  public:
    Window(AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

    const std::string& label() const noexcept { return label_; }
    const AppHandle& app() const noexcept { return app_; }

    // Whether the window is shown (not hidden); a missing window fails.
    Result<bool> is_visible() const {
        if (!app_.desktop()) return fail("the application has no desktop");
        auto state = app_.desktop()->window_state(label_, Desktop::StateParts::without_placement);
        if (!state) return fail(std::move(state).error());
        return state->visible;
    }
    Result<void> show() const { return op(&Desktop::show_window); }
    Result<void> set_focus() const { return op(&Desktop::focus_window); }
    Result<void> hide() const { return op(&Desktop::hide_window); }
    Result<void> minimize() const { return op(&Desktop::minimize_window); }
    Result<void> set_title(std::string_view title) const {
        if (!app_.desktop()) return fail("the application has no desktop");
        return app_.desktop()->set_window_title(label_, title);
    }

  private:
    Result<void> op(Result<void> (Desktop::*fn)(std::string_view)) const {
        if (!app_.desktop()) return fail("the application has no desktop");
        return (app_.desktop()->*fn)(label_);
    }

    AppHandle app_;
    std::string label_;
};

inline std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!desktop_ || !desktop_->has_window(label)) return std::nullopt;
    return Window(*this, std::string(label));
}

inline void AppHandle::exit(int code) const {
    if (desktop_) desktop_->exit(code);
    end_process(code);
}

}  // namespace platform
