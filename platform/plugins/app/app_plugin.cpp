/*
 * Answers the page's application queries from the AppInfo fixed at construction, and keeps a set
 * of listener registrations keyed by web view label, event name and handler id. Every command is
 * answered before handle returns. The register and remove commands and has_listener all take the
 * same mutex, so the set can be read while calls change it.
 */
#include "platform/plugins/app/app_plugin.hpp"

#include "platform/plugins/common/args.hpp"

namespace platform::plugins {

AppPlugin::AppPlugin(AppInfo info) : info_(std::move(info)) {}

bool AppPlugin::has_listener(std::string_view webview, std::string_view event,
                             std::uint64_t handler) const {
    std::lock_guard lock(mutex_);
    return listeners_.count(std::make_tuple(std::string(webview), std::string(event), handler)) > 0;
}

bool AppPlugin::handle(std::string_view command, PageCall& call) {
    // Each branch uses the comma operator to answer the call and then return true, which marks the
    // command as known.
    if (command == "name") return resolve(call, Json(info_.name)), true;
    if (command == "version") return resolve(call, Json(info_.version)), true;
    if (command == "identifier") return resolve(call, Json(info_.identifier)), true;
    if (command == "toolkit_version") {
        return resolve(call, Json(std::string(kPlatformVersion))), true;
    }
    if (command == "bundle_type") {
        // A packaged application answers its bundle type text, and an unpackaged one answers JSON
        // null.
        return resolve(call, info_.bundle_type ? Json(*info_.bundle_type) : Json(nullptr)), true;
    }
    if (command == "register_listener" || command == "remove_listener") {
        auto event = decode_text(call.args, call.command, "event");
        if (!event) return reject_text(call, event.error()), true;
        auto handler = decode_u64(call.args, call.command, "handler");
        if (!handler) return reject_text(call, handler.error()), true;
        // The key takes the caller's own web view label, so a page only adds or removes its own
        // registrations. Registering the same triple twice stores it once, because the set ignores
        // duplicates.
        auto key = std::make_tuple(call.webview_label, std::move(*event), *handler);
        std::lock_guard lock(mutex_);
        if (command == "register_listener") {
            listeners_.insert(std::move(key));
        } else if (listeners_.erase(key) == 0) {
            // Removing a triple that was never registered rejects the call instead of succeeding
            // silently.
            return reject_text(call, "no such listener"), true;
        }
        resolve(call, Json(nullptr));
        return true;
    }
    // Any other command leaves the call untouched, so the bridge can reject it.
    return false;
}

}  // namespace platform::plugins
