/*
 * Answers the web view commands from the desktop's list of web views: the whole list, one view's
 * position or size, or a developer tools toggle, picking the view by the optional `label` argument
 * and otherwise taking the calling page's own web view.
 */
#include "platform/plugins/webview/webview_plugin.hpp"

#include "platform/app/desktop.hpp"
#include "platform/plugins/common/args.hpp"

#include <string>

namespace platform::plugins {

bool WebviewPlugin::handle(std::string_view command, PageCall& call) {
    const bool known = command == "get_all_webviews" || command == "webview_position" ||
                       command == "webview_size" || command == "internal_toggle_devtools";
    // Returning false leaves the command unhandled here; every recognised command returns true,
    // whether it was answered or rejected.
    if (!known) return false;
    Desktop* desktop = call.app.desktop();
    if (!desktop) {
        reject_text(call, "the application has no desktop");
        return true;
    }
    const auto views = desktop->webviews();
    if (command == "get_all_webviews") {
        Json list = Json::array();
        for (const auto& v : views) {
            list.push_back(Json{{"label", v.label}, {"window_label", v.window_label}});
        }
        resolve(call, std::move(list));
        return true;
    }
    auto label = decode_optional_text(call.args, call.command, "label");
    if (!label) {
        reject_text(call, label.error());
        return true;
    }
    // An absent label falls back to the caller's web view, so a call with no arguments asks about
    // the page itself.
    const std::string wanted = label->value_or(call.webview_label);
    if (command == "internal_toggle_devtools") {
        if (auto toggled = desktop->toggle_devtools(wanted); !toggled) {
            reject_text(call, toggled.error());
        } else {
            resolve(call, nullptr);
        }
        return true;
    }
    for (const auto& v : views) {
        if (v.label != wanted) continue;
        if (command == "webview_position") {
            resolve(call, Json{{"x", v.bounds.x}, {"y", v.bounds.y}});
        } else {
            resolve(call, Json{{"width", v.bounds.width}, {"height", v.bounds.height}});
        }
        return true;
    }
    // Reached only when no view carries the label; when labels repeat, the first match in the list
    // answers.
    reject_text(call, "no web view labelled `" + wanted + "`");
    return true;
}

}  // namespace platform::plugins
