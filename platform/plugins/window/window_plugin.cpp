/*
 * Serves the window commands. Desktop-wide ones (window labels, monitors, cursor, monitor under a
 * point) are answered first and need no target window. Every other command then takes its target
 * from `label`, defaulting to the caller's window, and either projects a WindowState through a
 * lookup table or performs an action through the desktop. known() gates handle(), and run()
 * returns a Result that settle() turns into the page's answer or rejection, so the names in
 * known() and the branches in run() have to be kept in step.
 */
#include "platform/plugins/window/window_plugin.hpp"

#include "platform/plugins/common/args.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace platform::plugins {

namespace {

// Nests a rectangle as {"position": {x, y}, "size": {width, height}}; monitor_json builds its top
// level from this and adds the other fields beside it.
Json rect_json(const Rect& r) {
    return Json{{"position", {{"x", r.x}, {"y", r.y}}},
                {"size", {{"width", r.width}, {"height", r.height}}}};
}

// The window the call is about: `label` when given, else the caller's own.
Result<std::string> target_label(const PageCall& call) {
    // A malformed `label` is passed on as the error; only an absent one falls back to the caller's
    // window.
    auto label = decode_optional_text(call.args, call.command, "label");
    if (!label) return fail(std::move(label).error());
    return label->value_or(call.window_label);
}

// Any JSON number is read as a double, so integers pass too; each failure (missing, not a number,
// NaN or infinite) gets its own text naming the key.
Result<double> decode_number(const PageArgs& args, std::string_view command, std::string_view key) {
    const Json* value = args.member(key);
    if (!value) return fail(invalid_arg_text(command, key, "missing"));
    if (!value->is_number()) return fail(invalid_arg_text(command, key, "expected a number"));
    const double number = value->get<double>();
    if (!std::isfinite(number)) return fail(invalid_arg_text(command, key, "not finite"));
    return number;
}

using StateQuery = std::function<Json(const WindowState&)>;

// The queries that read a position or the frame; the others are answered without them.
bool needs_placement(std::string_view command) {
    return command == "inner_position" || command == "outer_position" || command == "outer_size";
}

// Each entry projects one field group of a WindowState into the answer. The transparent comparator
// std::less<> lets find() and contains() take the string_view command without building a
// std::string.
const std::map<std::string, StateQuery, std::less<>>& state_queries() {
    static const std::map<std::string, StateQuery, std::less<>> queries = {
        {"inner_position",
         [](const WindowState& s) {
             return Json{{"x", s.inner_x}, {"y", s.inner_y}};
         }},
        {"outer_position",
         [](const WindowState& s) {
             return Json{{"x", s.outer_x}, {"y", s.outer_y}};
         }},
        {"inner_size",
         [](const WindowState& s) {
             return Json{{"width", s.inner_width}, {"height", s.inner_height}};
         }},
        {"outer_size",
         [](const WindowState& s) {
             return Json{{"width", s.outer_width}, {"height", s.outer_height}};
         }},
        {"scale_factor", [](const WindowState& s) { return Json(s.scale_factor); }},
        {"title", [](const WindowState& s) { return Json(s.title); }},
        {"theme", [](const WindowState& s) { return s.theme ? Json(*s.theme) : Json(nullptr); }},
        {"is_focused", [](const WindowState& s) { return Json(s.focused); }},
        {"is_visible", [](const WindowState& s) { return Json(s.visible); }},
        {"is_maximized", [](const WindowState& s) { return Json(s.maximized); }},
        {"is_minimized", [](const WindowState& s) { return Json(s.minimized); }},
        {"is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); }},
        {"is_decorated", [](const WindowState& s) { return Json(s.decorated); }},
        {"is_resizable", [](const WindowState& s) { return Json(s.resizable); }},
        {"is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); }},
        {"is_closable", [](const WindowState& s) { return Json(s.closable); }},
        {"is_minimizable", [](const WindowState& s) { return Json(s.minimizable); }},
        {"is_maximizable", [](const WindowState& s) { return Json(s.maximizable); }},
        {"is_enabled", [](const WindowState& s) { return Json(s.enabled); }},
    };
    return queries;
}

// The actions that take no argument beyond the target window; commands that need values are
// handled by their own branches in run().
const std::map<std::string, WindowActionKind, std::less<>>& plain_actions() {
    static const std::map<std::string, WindowActionKind, std::less<>> actions = {
        {"maximize", WindowActionKind::maximize},
        {"unmaximize", WindowActionKind::unmaximize},
        {"internal_toggle_maximize", WindowActionKind::toggle_maximize},
        {"minimize", WindowActionKind::minimize},
        {"start_dragging", WindowActionKind::start_dragging},
    };
    return actions;
}

// Turns an action's void result into a null answer, or passes its error on unchanged.
Result<Json> done(Result<void> result) {
    if (!result) return fail(std::move(result).error());
    return Json(nullptr);
}

// The desktop-wide commands come before the label is decoded, so a bad `label` argument never
// affects them.
Result<Json> run(std::string_view command, PageCall& call, Desktop& desktop) {
    if (command == "get_all_windows") return Json(desktop.window_labels());
    if (command == "available_monitors") {
        Json list = Json::array();
        for (const auto& m : desktop.monitors()) list.push_back(monitor_json(m));
        return list;
    }
    if (command == "primary_monitor") {
        auto m = desktop.primary_monitor();
        return m ? monitor_json(*m) : Json(nullptr);
    }
    if (command == "cursor_position") {
        auto p = desktop.cursor_position();
        if (!p) return fail(std::move(p).error());
        return Json{{"x", p->x}, {"y", p->y}};
    }
    if (command == "monitor_from_point") {
        auto x = decode_number(call.args, call.command, "x");
        if (!x) return fail(std::move(x).error());
        auto y = decode_number(call.args, call.command, "y");
        if (!y) return fail(std::move(y).error());
        for (const auto& m : desktop.monitors()) {
            const Rect& r = m.area;
            // Each monitor's area is half-open: for a monitor at x 0 with width 1920, x 1920 lies
            // outside it. The first monitor in the desktop's order that contains the point wins,
            // and a point on no monitor answers null.
            if (*x >= static_cast<double>(r.x) && *x < static_cast<double>(r.x + r.width) &&
                *y >= static_cast<double>(r.y) && *y < static_cast<double>(r.y + r.height)) {
                return monitor_json(m);
            }
        }
        return Json(nullptr);
    }

    auto label = target_label(call);
    if (!label) return fail(std::move(label).error());
    if (auto query = state_queries().find(command); query != state_queries().end()) {
        // Placement is asked for only by the queries that read a position or the outer size, so
        // the others are answered without it.
        auto state = desktop.window_state(*label, needs_placement(command)
                                                      ? Desktop::StateParts::all
                                                      : Desktop::StateParts::without_placement);
        if (!state) return fail(std::move(state).error());
        return query->second(*state);
    }
    if (command == "current_monitor") {
        auto m = desktop.window_monitor(*label);
        if (!m) return fail(std::move(m).error());
        // The outer check is the lookup's failure; the inner one is an absent monitor, which is
        // answered as null.
        return *m ? monitor_json(**m) : Json(nullptr);
    }
    if (auto action = plain_actions().find(command); action != plain_actions().end()) {
        return done(desktop.window_action(*label, WindowAction{action->second}));
    }
    if (command == "set_fullscreen") {
        const Json* value = call.args.member("fullscreen");
        // A missing value and a non-boolean one are rejected with the same text.
        if (!value || !value->is_boolean()) {
            return fail(invalid_arg_text(call.command, "fullscreen", "expected a boolean"));
        }
        return done(desktop.window_action(
            *label, WindowAction{WindowActionKind::set_fullscreen, value->get<bool>()}));
    }
    if (command == "set_position" || command == "set_size") {
        const bool position = command == "set_position";
        const char* first = position ? "x" : "width";
        const char* second = position ? "y" : "height";
        auto a = decode_number(call.args, call.command, first);
        if (!a) return fail(std::move(a).error());
        auto b = decode_number(call.args, call.command, second);
        if (!b) return fail(std::move(b).error());
        // Only sizes have a lower bound; positions may be negative. For width 0.5 the error names
        // width, and when both values are below 1 it also names the first key, width.
        if (!position && (*a < 1 || *b < 1)) {
            return fail(
                invalid_arg_text(call.command, *a < 1 ? first : second, "a size is at least 1"));
        }
        const auto kind = position ? WindowActionKind::set_position : WindowActionKind::set_size;
        // The flag field is unused for these kinds and passed as false; the two numbers go in the
        // order they were decoded.
        return done(desktop.window_action(*label, WindowAction{kind, false, *a, *b}));
    }
    if (command == "close") return done(desktop.request_close(*label));
    // Reached only by a command that known() accepts but no branch above handles.
    return fail("");
}

bool known(std::string_view command) {
    static const char* const others[] = {"get_all_windows",    "available_monitors",
                                         "primary_monitor",    "cursor_position",
                                         "monitor_from_point", "current_monitor",
                                         "set_fullscreen",     "set_position",
                                         "set_size",           "close"};
    // A command is known if it is in either table or in the list of commands that have their own
    // branches.
    if (state_queries().contains(command) || plain_actions().contains(command)) return true;
    for (const char* other : others) {
        if (command == other) return true;
    }
    return false;
}

}  // namespace

Json monitor_json(const MonitorInfo& monitor) {
    Json out = rect_json(monitor.area);
    // A monitor with no name answers null.
    out["name"] = monitor.name ? Json(*monitor.name) : Json(nullptr);
    out["scale_factor"] = monitor.scale_factor;
    out["work_area"] = rect_json(monitor.work_area);
    return out;
}

bool WindowPlugin::handle(std::string_view command, PageCall& call) {
    if (!known(command)) return false;
    Desktop* desktop = call.app.desktop();
    // Without a desktop, every known command is rejected before any of its arguments are decoded.
    if (!desktop) {
        reject_text(call, "the application has no desktop");
        return true;
    }
    settle(call, run(command, call, *desktop));
    return true;
}

}  // namespace platform::plugins
