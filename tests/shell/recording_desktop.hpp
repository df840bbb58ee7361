/*
 * Records each desktop call as one "name what" string in ops and checks the operation's name
 * against failing, so a test can read the call order and make any named step fail. The window,
 * tray and menu builders keep their specs only when they succeed. A built window's label joins
 * existing, so has_window and window_state then find it. Events and exit never consult failing.
 * exit throws ExitRequested so the test sees the request and its code.
 */
#pragma once
// A stand-in of the framework's desktop that records every operation in order and fails the
// operations it is told to.

#include "platform/app/app_handle.hpp"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace shell_test {

// Thrown by exit(), so that a test sees the request instead of the process ending.
struct ExitRequested {
    // The code exit() was called with.
    int code;
};

class RecordingDesktop final : public platform::Desktop {
  public:
    std::vector<std::string> ops;               // "show main", "build_window main", ...
    std::vector<platform::WindowSpec> windows;  // every built window, in order
    std::vector<platform::TraySpec> trays;
    std::vector<std::vector<platform::MenuItemRef>> menus;
    std::set<std::string> existing;  // labels has_window answers true for
    std::set<std::string> failing;   // operations ("show", "build_window", ...) that fail
    std::set<std::string> hidden;    // labels window_state answers as not visible
    // What tray_visible answers; a test sets it false to act as if the tray is gone.
    bool tray_shown = true;

    bool has_window(std::string_view label) const override {
        return existing.contains(std::string(label));
    }
    platform::Result<void> show_window(std::string_view label) override {
        return op("show", label);
    }
    platform::Result<void> focus_window(std::string_view label) override {
        return op("focus", label);
    }
    platform::Result<void> hide_window(std::string_view label) override {
        return op("hide", label);
    }
    platform::Result<void> minimize_window(std::string_view label) override {
        return op("minimize", label);
    }
    platform::Result<void> set_window_title(std::string_view label,
                                            std::string_view title) override {
        // Label and title go into one entry, e.g. "set_title main Notes".
        return op("set_title", std::string(label) + " " + std::string(title));
    }
    platform::Result<void> build_window(const platform::AppHandle&,
                                        platform::WindowSpec spec) override {
        // The attempt is recorded even when it fails, but only a success makes has_window true for
        // the label and keeps the spec.
        auto done = op("build_window", spec.label);
        if (done) {
            existing.insert(spec.label);
            windows.push_back(std::move(spec));
        }
        return done;
    }
    platform::Result<platform::MenuItemRef> create_menu_item(
        std::string_view id, std::string_view text, bool enabled,
        std::optional<std::string> accelerator) override {
        // Enabled items add nothing, so id "quit", text "Quit", disabled, accelerator "Ctrl+Q"
        // records "create_menu_item quit Quit disabled Ctrl+Q".
        auto done = op("create_menu_item", std::string(id) + " " + std::string(text) +
                                               (enabled ? "" : " disabled") +
                                               (accelerator ? " " + *accelerator : ""));
        if (!done) return platform::fail(done.error());
        return platform::MenuItemRef{std::string(id)};
    }
    platform::Result<platform::MenuRef> create_menu(
        const std::vector<platform::MenuItemRef>& items) override {
        std::string ids;
        // Ids are joined with commas; an empty list records "create_menu " with nothing after it.
        for (const auto& item : items) ids += (ids.empty() ? "" : ",") + item.id;
        auto done = op("create_menu", ids);
        if (!done) return platform::fail(done.error());
        menus.push_back(items);
        // The ref is the count after pushing, so the first menu is 1 and menus[id - 1] holds its
        // items.
        return platform::MenuRef{menus.size()};
    }
    platform::Result<void> build_tray(const platform::AppHandle&,
                                      platform::TraySpec spec) override {
        auto done = op("build_tray", "menu " + std::to_string(spec.menu.id));
        if (done) trays.push_back(std::move(spec));
        return done;
    }
    bool tray_visible() const override { return tray_shown; }
    platform::Result<platform::WindowState> window_state(std::string_view label,
                                                         StateParts) const override {
        // An unknown label fails; for a known one only visibility is filled in, and the requested
        // parts are ignored.
        if (!existing.contains(std::string(label))) {
            return platform::fail(no_window_text(label));
        }
        platform::WindowState state;
        state.visible = !hidden.contains(std::string(label));
        return state;
    }
    bool emit_all(std::string_view event, const platform::Json&) override {
        ops.push_back("emit_all " + std::string(event));
        return true;
    }
    bool emit_to(std::string_view label, std::string_view event, const platform::Json&) override {
        ops.push_back("emit_to " + std::string(label) + " " + std::string(event));
        return true;
    }
    [[noreturn]] void exit(int code) override {
        ops.push_back("exit " + std::to_string(code));
        throw ExitRequested{code};
    }

  private:
    platform::Result<void> op(const std::string& name, std::string_view what) {
        ops.push_back(name + " " + std::string(what));
        // Matching is by operation name only, so failing "show" fails every label's show, and the
        // call is still recorded first.
        if (failing.contains(name)) return platform::fail(name + " failed");
        return {};
    }
};

}  // namespace shell_test
