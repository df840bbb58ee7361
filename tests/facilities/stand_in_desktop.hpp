/*
 * Implements the platform::Desktop interface for tests in two layers. BareDesktop answers each
 * window and tray call with success and each menu-building call with a "no menus" failure.
 * StandInDesktop keeps public maps and vectors that a test fills before a call and reads
 * afterwards. Window queries and actions look the label up in windows, so a test registers its
 * windows there first. Actions, tray removals, menu changes and targeted emits are appended to
 * logs in call order. call_plugin then drives one plugin command against such a desktop through an
 * AppHandle and reports the answers the plugin sent.
 */
#pragma once
// A desktop for the facilities' tests: windows, monitors and web views as the test sets them,
// every action recorded, and images "decoded" from a 2-byte header (width, height) + RGBA.

#include "platform/app/app_handle.hpp"
#include "platform/ipc/page_call.hpp"
#include "platform/plugin/plugin.hpp"
#include "tests/support/answer_log.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace facilities_tests {

using platform::Json;

// The members every desktop must have, doing nothing: no windows, no menus, no tray shown.
class BareDesktop : public platform::Desktop {
  public:
    bool has_window(std::string_view) const override { return false; }
    platform::Result<void> show_window(std::string_view) override { return {}; }
    platform::Result<void> focus_window(std::string_view) override { return {}; }
    platform::Result<void> hide_window(std::string_view) override { return {}; }
    platform::Result<void> minimize_window(std::string_view) override { return {}; }
    platform::Result<void> set_window_title(std::string_view, std::string_view) override {
        return {};
    }
    platform::Result<void> build_window(const platform::AppHandle&, platform::WindowSpec) override {
        return {};
    }
    platform::Result<platform::MenuItemRef> create_menu_item(std::string_view, std::string_view,
                                                             bool,
                                                             std::optional<std::string>) override {
        return platform::fail("no menus");
    }
    platform::Result<platform::MenuRef> create_menu(
        const std::vector<platform::MenuItemRef>&) override {
        return platform::fail("no menus");
    }
    platform::Result<void> build_tray(const platform::AppHandle&, platform::TraySpec) override {
        return {};
    }
    bool tray_visible() const override { return false; }
    bool emit_all(std::string_view, const Json&) override { return true; }
    bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
    // std::_Exit ends the process at once, without destructors or atexit handlers, so a call here
    // stops the whole test binary with that code.
    [[noreturn]] void exit(int code) override { std::_Exit(code); }
};

class StandInDesktop final : public BareDesktop {
  public:
    // The transparent std::less<> comparator lets find and contains take the std::string_view
    // labels below without building a std::string.
    std::map<std::string, platform::WindowState, std::less<>> windows;
    std::vector<platform::MonitorInfo> screens;
    // Each window_action or request_close on a known window and each remove_tray appends one text
    // line here; calls on an unknown label fail before anything is appended.
    std::vector<std::string> actions;

    bool has_window(std::string_view label) const override { return windows.contains(label); }
    struct Emitted {
        std::string window, event;
        Json payload;
    };
    std::vector<Emitted> emitted;
    // Records each targeted emit with copies of its strings and payload and always reports
    // delivery; emit_all stays BareDesktop's version, which records nothing.
    bool emit_to(std::string_view window, std::string_view event, const Json& payload) override {
        emitted.push_back({std::string(window), std::string(event), payload});
        return true;
    }

    // Labels come out in the map's sorted order, so "auth-popup-0" precedes "main", as the window
    // test's get_all_windows case expects.
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        for (const auto& [label, state] : windows) out.push_back(label);
        return out;
    }
    // As the backend does, placement is left out (zero) when not asked for, so a query that
    // reads it without asking answers wrongly here too.
    platform::Result<platform::WindowState> window_state(
        std::string_view label, StateParts parts = StateParts::all) const override {
        auto it = windows.find(label);
        if (it == windows.end()) return platform::fail(no_window_text(label));
        // The state is copied, so zeroing placement never touches the stored window; inner size,
        // title and the flags pass through unchanged.
        platform::WindowState state = it->second;
        if (parts == StateParts::without_placement) {
            state.inner_x = state.inner_y = state.outer_x = state.outer_y = 0;
            state.outer_width = state.outer_height = 0;
        }
        return state;
    }
    platform::Result<void> window_action(std::string_view label,
                                         const platform::WindowAction& action) override {
        if (!windows.contains(label)) return platform::fail(no_window_text(label));
        // The line holds the label, the action kind as a number, the flag as on/off, then a and b
        // truncated to int: set_position with x -20 and y 30.0 on the pop-up gives "auth-popup-0 5
        // off -20,30".
        actions.push_back(std::string(label) + " " + std::to_string(static_cast<int>(action.kind)) +
                          " " + (action.flag ? "on" : "off") + " " +
                          std::to_string(static_cast<int>(action.a)) + "," +
                          std::to_string(static_cast<int>(action.b)));
        return {};
    }
    platform::Result<void> request_close(std::string_view label) override {
        if (!windows.contains(label)) return platform::fail(no_window_text(label));
        actions.push_back("close " + std::string(label));
        return {};
    }
    std::vector<platform::MonitorInfo> monitors() const override { return screens; }
    std::optional<platform::MonitorInfo> primary_monitor() const override {
        if (screens.empty()) return std::nullopt;
        return screens.front();
    }
    platform::Result<std::optional<platform::MonitorInfo>> window_monitor(
        std::string_view label) const override {
        if (!windows.contains(label)) return platform::fail(no_window_text(label));
        // A known window is reported on the last entry of screens; the window test's
        // current_monitor check reads scale factor 2 from its second monitor.
        return std::optional<platform::MonitorInfo>(screens.back());
    }
    platform::Result<platform::Point> cursor_position() const override {
        // A fixed point, which the window test's cursor_position case expects back as x 12.5, y
        // 7.0.
        return platform::Point{12.5, 7};
    }
    platform::Result<platform::RgbaImage> decode_image(
        const std::vector<std::uint8_t>& bytes) const override {
        // Byte 0 is the width and byte 1 the height, and the rest is taken as the pixel data as
        // is: {2, 1} followed by eight bytes gives a 2 by 1 image. Input of fewer than two bytes
        // fails.
        if (bytes.size() < 2) return platform::fail("the image cannot be decoded: too short");
        return platform::RgbaImage{{bytes.begin() + 2, bytes.end()}, bytes[0], bytes[1]};
    }
    platform::Result<void> apply_tray(std::string_view id,
                                      const platform::TrayState& state) override {
        // The whole state replaces whatever the id held, so a test sees exactly the last state the
        // plugin sent, not a merge of partial changes.
        trays[std::string(id)] = state;
        return {};
    }
    void remove_tray(std::string_view id) override {
        // Erasing an absent id does nothing, but the removal is logged either way.
        trays.erase(std::string(id));
        actions.push_back("remove_tray " + std::string(id));
    }
    std::map<std::string, platform::TrayState> trays;

    // Page menus where they show, and what happened to them ("show window_bar main", ...).
    struct ShownMenu {
        platform::MenuPlace place;
        platform::MenuView view;
        platform::MenuActivate on_activate;
    };
    // There is at most one entry per place, because show_menu replaces an entry with an equal
    // place instead of appending another.
    std::vector<ShownMenu> menus;
    std::vector<std::string> menu_log;
    static std::string place_text(const platform::MenuPlace& place) {
        static const char* const kinds[] = {"popup", "window_bar", "app_bar", "tray"};
        // kinds is indexed by the numeric value of place.kind, so its order must match the
        // enumeration; a non-empty target follows after a space, as in "window_bar main".
        return std::string(kinds[static_cast<int>(place.kind)]) +
               (place.target.empty() ? "" : " " + place.target);
    }
    // The pointer points into menus and becomes invalid once menus grows or shrinks, so callers
    // use it at once and do not keep it.
    ShownMenu* menu_at(const platform::MenuPlace& place) {
        for (auto& m : menus) {
            if (m.place == place) return &m;
        }
        return nullptr;
    }
    platform::Result<void> show_menu(const platform::MenuPlace& place,
                                     const platform::MenuView& view,
                                     platform::MenuActivate on_activate,
                                     std::optional<platform::Point> at) override {
        // The " at" suffix marks a show given an explicit point; the point itself is not stored.
        menu_log.push_back("show " + place_text(place) + (at ? " at" : ""));
        if (ShownMenu* m = menu_at(place)) {
            *m = {place, view, std::move(on_activate)};
        } else {
            menus.push_back({place, view, std::move(on_activate)});
        }
        return {};
    }
    void refresh_menu(const platform::MenuPlace& place, const platform::MenuView& view) override {
        menu_log.push_back("refresh " + place_text(place));
        // Only the view changes and the stored activation handler stays; refreshing a place that
        // was never shown is only logged.
        if (ShownMenu* m = menu_at(place)) m->view = view;
    }
    void clear_menu(const platform::MenuPlace& place) override {
        menu_log.push_back("clear " + place_text(place));
        // Every entry at that place is removed, and the clear is logged even when nothing was
        // shown there.
        std::erase_if(menus, [&](const ShownMenu& m) { return m.place == place; });
    }

    std::vector<platform::WebviewState> webviews() const override {
        // Two fixed web views whose bounds the window test reads back: the pop-up's position (0,
        // 4) and main's size of 800 by 600.
        return {{"main", "main", {0, 0, 800, 600}},
                {"auth-popup-0", "auth-popup-0", {0, 4, 400, 300}}};
    }
};

// One page call of a plugin command from the web view, and what it answered: `answers` counts
// the answers, `resolved` and `value` are the first one's.
struct Answer {
    bool handled = false;
    std::size_t answers = 0;
    bool resolved = false;
    Json value;
};

inline Answer call_plugin(platform::Plugin& plugin, std::string_view command, Json args,
                          const platform::AppHandle& app, const std::string& webview,
                          std::uint64_t document = 0) {
    // The log lives only for this call, so answers sent after handle returns are never counted.
    test_support::AnswerLog log;
    // The call name is "plugin:", the plugin's name, "|" and the command; for the tray plugin and
    // "new" this gives "plugin:tray|new", the text the tray test's argument errors quote.
    platform::PageCall page_call{
        "plugin:" + std::string(plugin.name()) + "|" + std::string(command),
        platform::PageArgs::from_json(std::move(args)),
        webview,
        app,
        log.channel("c"),
        webview};
    page_call.document = document;
    Answer answer;
    // handled is the plugin's own report that it knows the command, separate from whether any
    // answer resolved.
    answer.handled = plugin.handle(command, page_call);
    const auto answers = log.answers();
    answer.answers = answers.size();
    // Only the first answer's outcome is kept, while answers still counts all of them so a test
    // can insist on exactly one.
    if (!answers.empty()) {
        answer.resolved = answers[0].resolved;
        answer.value = answers[0].value;
    }
    return answer;
}

}  // namespace facilities_tests
