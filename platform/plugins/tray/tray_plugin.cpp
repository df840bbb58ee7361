/*
 * Serves the page's tray commands. Each created tray is a TrayResource in the calling web view's
 * resource table, and its id is also recorded in a shared registry that maps ids to the owning web
 * view and resource id. "new" reserves the id in the registry first and then builds the resource,
 * whose destructor erases that entry, takes down its menu and removes the icon from the desktop,
 * so later failure paths clean up by dropping the resource. The setters copy the stored TrayState,
 * change one field, apply the copy to the desktop and store it only if that succeeds.
 */
#include "platform/plugins/tray/tray_plugin.hpp"

#include "platform/app/desktop.hpp"
#include "platform/plugins/common/args.hpp"
#include "platform/plugins/image/image_plugin.hpp"
#include "platform/plugins/menu/menu_plugin.hpp"
#include "platform/plugins/resources/resources.hpp"

#include <string>

namespace platform::plugins {

namespace {

// One tray icon as a page resource: its id, the state last applied to the desktop, and the shared
// registry and menu places it must leave when destroyed.
class TrayResource final : public PageResource {
  public:
    // The desktop, not the application handle: the handle owns the resource table that holds
    // this tray, and the desktop outlives every table.
    TrayResource(Desktop* desktop, std::string tray_id,
                 std::shared_ptr<TrayPlugin::Registry> registry, std::shared_ptr<MenuPlaces> places)
        : desktop_(desktop),
          id(std::move(tray_id)),
          registry_(std::move(registry)),
          places_(std::move(places)) {}
    // The registry lock is released before the menu and desktop calls, so those calls never run
    // under it.
    ~TrayResource() override {
        {
            std::lock_guard lock(registry_->mutex);
            registry_->owners.erase(id);
        }
        places_->take_down(place());
        if (desktop_) desktop_->remove_tray(id);
    }
    MenuPlace place() const { return MenuPlace{MenuPlaceKind::tray, id, {}}; }

    // Shows the caller's menu of the rid in "menu", or none for null or absent.
    Result<void> set_menu(const PageCall& call) {
        const Json* menu = call.args.member("menu");
        if (!menu || menu->is_null()) {
            places_->take_down(place());
            return {};
        }
        // A "menu" value that is present but does not decode as a u64 rid fails here, before any
        // menu is touched.
        auto rid = decode_u64(call.args, call.command, "menu");
        if (!rid) return fail(std::move(rid).error());
        auto node = caller_menu(call, *rid, "set_menu");
        if (!node) return fail(std::move(node).error());
        MenuPlace at = place();
        at.window = call.window_label;
        return places_->show(at, *node, call.webview_label);
    }
    TrayResource(const TrayResource&) = delete;
    TrayResource& operator=(const TrayResource&) = delete;

    Desktop* desktop_;
    const std::string id;
    // The state the desktop last accepted; setters change a copy and store it only after
    // apply_tray succeeds.
    TrayState state;

  private:
    std::shared_ptr<TrayPlugin::Registry> registry_;
    std::shared_ptr<MenuPlaces> places_;
};

// Reads a required boolean: a missing key and a non-boolean value, such as 1 or "true", both fail
// with the same message.
Result<bool> flag(const PageArgs& args, std::string_view command, std::string_view key) {
    const Json* value = args.member(key);
    if (!value || !value->is_boolean())
        return fail(invalid_arg_text(command, key, "expected a boolean"));
    return value->get<bool>();
}

// An image resource of the caller for `key`; none for null or absent.
Result<std::optional<RgbaImage>> icon_of(const PageCall& call, std::string_view key) {
    const Json* value = call.args.member(key);
    if (!value || value->is_null()) return std::optional<RgbaImage>();
    auto rid = decode_u64(call.args, call.command, key);
    if (!rid) return fail(std::move(rid).error());
    // Only images registered by the calling web view are found, and the image is returned by
    // value.
    auto image = resource_table(call.app)->get<ImageResource>(call.webview_label, *rid);
    if (!image) return fail(std::string(kResourceNotFound));
    return std::optional<RgbaImage>(image->image);
}

Result<void> apply_text(const PageCall& call, std::string_view key,
                        std::optional<std::string>& to) {
    // On a decode error `to` keeps its old value; otherwise it takes the decoded optional.
    auto text = decode_optional_text(call.args, call.command, key);
    if (!text) return fail(std::move(text).error());
    to = std::move(*text);
    return {};
}

}  // namespace

TrayPlugin::TrayPlugin() : registry_(std::make_shared<Registry>()) {}

bool TrayPlugin::handle(std::string_view command, PageCall& call) {
    // Commands outside this list return false and leave the call unclaimed; each listed command is
    // answered by this method.
    static const char* const known[] = {"new",
                                        "get_by_id",
                                        "remove_by_id",
                                        "set_icon",
                                        "set_icon_as_template",
                                        "set_menu",
                                        "set_show_menu_on_left_click",
                                        "set_temp_dir_path",
                                        "set_title",
                                        "set_tooltip",
                                        "set_visible"};
    bool found = false;
    for (const char* k : known) found = found || command == k;
    if (!found) return false;
    Desktop* desktop = call.app.desktop();
    if (!desktop) {
        reject_text(call, "the application has no desktop");
        return true;
    }
    auto table = resource_table(call.app);
    // Each branch below settles the call through finish and then returns true through the comma
    // operator, marking the command as handled.
    auto finish = [&](Result<Json> answer) { settle(call, std::move(answer)); };

    if (command == "new") {
        if (auto object = require_object(call.args, call.command); !object)
            return finish(fail(std::move(object).error())), true;
        auto id = decode_optional_text(call.args, call.command, "id");
        if (!id) return finish(fail(std::move(id).error())), true;
        // An empty or absent id gets a generated one: the first is "page-tray-1", the next
        // "page-tray-2", counted per plugin.
        std::string tray_id = id->value_or("");
        if (tray_id.empty()) tray_id = "page-tray-" + std::to_string(++next_id_);
        {
            std::lock_guard lock(registry_->mutex);
            // The id is reserved under the lock with resource id 0 before anything is built, so
            // two calls naming the same id cannot both proceed, and a duplicate fails here with
            // nothing to undo.
            if (!registry_->owners.try_emplace(tray_id, call.webview_label, 0).second) {
                return finish(fail("a tray icon `" + tray_id + "` exists already")), true;
            }
        }
        // From here on the tray leaves the registry (and the desktop) when it ends.
        auto tray = make_main_thread_resource<TrayResource>(desktop, desktop, tray_id, registry_,
                                                            menu_places(call.app));
        auto icon = icon_of(call, "icon");
        if (!icon) return finish(fail(std::move(icon).error())), true;
        tray->state.icon = std::move(*icon);
        if (auto t = apply_text(call, "title", tray->state.title); !t)
            return finish(fail(t.error())), true;
        if (auto t = apply_text(call, "tooltip", tray->state.tooltip); !t)
            return finish(fail(t.error())), true;
        // The desktop shows the icon before the menu is set; set_menu reads "menu" from the same
        // call arguments.
        if (auto applied = desktop->apply_tray(tray_id, tray->state); !applied) {
            return finish(fail(std::move(applied).error())), true;
        }
        if (auto menu = tray->set_menu(call); !menu) return finish(fail(menu.error())), true;
        // The tray enters the resource table only after every step has succeeded, and the
        // registry's placeholder 0 is then replaced by the real rid.
        const auto rid = table->add(call, tray);
        {
            std::lock_guard lock(registry_->mutex);
            registry_->owners[tray_id].second = rid;
        }
        return finish(Json{{"rid", rid}, {"id", tray_id}}), true;
    }
    if (command == "get_by_id" || command == "remove_by_id") {
        auto id = decode_text(call.args, call.command, "id");
        if (!id) return finish(fail(std::move(id).error())), true;
        std::optional<std::uint64_t> rid;
        {
            std::lock_guard lock(registry_->mutex);
            auto it = registry_->owners.find(*id);
            // A tray id owned by another web view is treated exactly like an unknown one.
            if (it != registry_->owners.end() && it->second.first == call.webview_label) {
                rid = it->second.second;
            }
        }
        if (command == "get_by_id") {
            // get_by_id answers null rather than an error for an unknown id; remove_by_id fails
            // instead.
            return finish(rid ? Json{{"rid", *rid}, {"id", *id}} : Json(nullptr)), true;
        }
        if (!rid) return finish(fail("no tray icon `" + *id + "`")), true;
        table->close(call.webview_label, *rid);
        return finish(Json(nullptr)), true;
    }

    // Every other command addresses an existing tray by its rid in the caller's web view.
    auto rid = decode_u64(call.args, call.command, "rid");
    if (!rid) return finish(fail(std::move(rid).error())), true;
    auto tray = table->get<TrayResource>(call.webview_label, *rid);
    if (!tray) return finish(fail(std::string(kResourceNotFound))), true;
    TrayState next = tray->state;
    // Only the title, tooltip and menu branches assign `changed`; the other branches report their
    // own failures directly.
    Result<void> changed;
    if (command == "set_icon") {
        auto icon = icon_of(call, "icon");
        if (!icon) return finish(fail(std::move(icon).error())), true;
        next.icon = std::move(*icon);
    } else if (command == "set_icon_as_template") {
        auto f = flag(call.args, call.command, "as_template");
        if (!f) return finish(fail(std::move(f).error())), true;
        next.icon_as_template = *f;
    } else if (command == "set_show_menu_on_left_click") {
        auto f = flag(call.args, call.command, "show");
        if (!f) return finish(fail(std::move(f).error())), true;
        next.menu_on_left_click = *f;
    } else if (command == "set_visible") {
        auto f = flag(call.args, call.command, "visible");
        if (!f) return finish(fail(std::move(f).error())), true;
        next.visible = *f;
    } else if (command == "set_title") {
        changed = apply_text(call, "title", next.title);
    } else if (command == "set_tooltip") {
        changed = apply_text(call, "tooltip", next.tooltip);
    } else if (command == "set_menu") {
        // The menu is shown or taken down at once; apply_tray below then runs with the otherwise
        // unchanged state.
        changed = tray->set_menu(call);
    } else if (command == "set_temp_dir_path") {
        // Icon files always go to the agent's own private folder; the page's folder is
        // checked for its form only.
        auto path = decode_optional_text(call.args, call.command, "path");
        // The decoded path is dropped, and like any setter the command still re-applies the
        // unchanged state to the desktop.
        if (!path) return finish(fail(std::move(path).error())), true;
    }
    if (!changed) return finish(fail(changed.error())), true;
    // Applying the copy first means a desktop refusal leaves the stored state equal to what the
    // desktop last accepted.
    if (auto applied = desktop->apply_tray(tray->id, next); !applied) {
        return finish(fail(std::move(applied).error())), true;
    }
    tray->state = std::move(next);
    return finish(Json(nullptr)), true;
}

}  // namespace platform::plugins
