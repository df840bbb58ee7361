/*
 * Serves the page's menu commands: it builds menu nodes from JSON descriptions or from rids, edits
 * them through the model's functions, and shows menus in window bars, the app bar or popups. Each
 * call goes from handle into run with a Context that carries the caller's resource table, the
 * shared MenuPlaces and the plugin's id counter. Nodes built during a call are gathered in Made
 * and become resources only once the whole call has succeeded. MenuPlaces records under its mutex
 * which menu each place shows and which webview owns it, refreshes the desktop after each change,
 * and turns desktop activations into events sent to that webview.
 */
#include "platform/plugins/menu/menu_plugin.hpp"

#include "platform/plugins/common/args.hpp"
#include "platform/plugins/image/image_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform::plugins {

// Places ------------------------------------------------------------------------------------

std::shared_ptr<MenuPlaces> menu_places(const AppHandle& app) {
    // Set-up runs on the main thread before any page call, so the first use there makes it.
    if (auto places = app.try_state<MenuPlaces>()) return places;
    // self_ is a weak reference to the shared state, so the activation callbacks given to the
    // desktop do not keep it alive; once the state is gone they do nothing.
    auto places = std::make_shared<MenuPlaces>(app.desktop());
    places->self_ = places;
    // Registered with the app so that later calls to try_state return this same object.
    app.manage(places);
    return places;
}

MenuActivate MenuPlaces::activation(const MenuPlace& place) {
    // The callback captures the place by value, and activated looks it up again. An activation
    // from a place whose entry has since been replaced or removed therefore finds the current
    // entry or none.
    return [weak = self_, place](std::uint64_t key, std::optional<bool> checked) {
        if (auto self = weak.lock()) self->activated(place, key, checked);
    };
}

Result<void> MenuPlaces::show(const MenuPlace& place, const std::shared_ptr<MenuNode>& menu,
                              std::string owner, std::optional<Point> at) {
    if (!desktop_) return fail("the application has no desktop");
    // The desktop shows the menu first. When that fails, nothing is recorded and any earlier entry
    // for the place stays as it was.
    auto shown = desktop_->show_menu(place, view_of(*menu), activation(place), at);
    if (!shown) return shown;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.place == place; });
    // The entry holds the menu as a lockable reference for lookups and as a raw address for forget
    // to compare. The owner is the webview label that receives this menu's activation events.
    Entry entry{place, menu, menu.get(), std::move(owner)};
    // Keeps one entry per place: showing a menu where one is already recorded replaces the earlier
    // entry.
    if (it == entries_.end()) {
        entries_.push_back(std::move(entry));
    } else {
        *it = std::move(entry);
    }
    return {};
}

void MenuPlaces::take_down(const MenuPlace& place) {
    {
        // The entry is removed under the lock and the desktop is called only after the lock is
        // released. A place with no entry is left untouched.
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.place == place; });
        if (it == entries_.end()) return;
        entries_.erase(it);
    }
    if (desktop_) desktop_->clear_menu(place);
}

void MenuPlaces::forget(const MenuNode* menu) {
    // One menu may be shown at several places at once, so every place showing it is collected,
    // then cleared outside the lock.
    std::vector<MenuPlace> gone;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) {
            if (e.shown != menu) return false;
            gone.push_back(e.place);
            return true;
        });
    }
    if (!desktop_) return;
    for (const auto& place : gone) desktop_->clear_menu(place);
}

void MenuPlaces::changed(const MenuNode& node) {
    if (!desktop_) return;
    // Live menus are copied out under the lock and refreshed after it is released; entries whose
    // menu has expired are skipped. A node inside a submenu shared by several shown menus
    // refreshes each menu that contains it.
    std::vector<std::pair<MenuPlace, std::shared_ptr<MenuNode>>> shown;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (auto menu = entry.menu.lock()) shown.emplace_back(entry.place, std::move(menu));
        }
    }
    for (const auto& [place, menu] : shown) {
        if (contains(*menu, node)) desktop_->refresh_menu(place, view_of(*menu));
    }
}

void MenuPlaces::activated(const MenuPlace& place, std::uint64_t key, std::optional<bool> checked) {
    // The lookup below is scoped so the mutex is free again before changed, which takes the same
    // mutex.
    std::shared_ptr<MenuNode> menu;
    std::string owner;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.place == place; });
        if (it == entries_.end()) return;
        menu = it->menu.lock();
        owner = it->owner;
    }
    // The key names the activated node. A node removed since the rendering, or a menu that has
    // expired, produces no event.
    MenuNode* node = menu ? find_key(*menu, key) : nullptr;
    if (!node || !desktop_) return;
    // The event carries the page's id and the node's rid in its owner's table.
    Json payload{{"id", node->id}, {"rid", node->rid}};
    // The desktop reports the new check state. Storing it and refreshing keeps every rendering of
    // the item consistent with it.
    if (node->kind == MenuKind::check && checked) {
        node->checked = *checked;
        payload["checked"] = *checked;
        changed(*node);
    }
    desktop_->emit_to(owner, kMenuEvent, payload);
}

MenuItemResource::~MenuItemResource() {
    // Only the resource holds a menu, so the page letting go of it takes it down everywhere.
    if (places_ && node->kind == MenuKind::menu) places_->forget(node.get());
}

Result<std::shared_ptr<MenuNode>> caller_menu(const PageCall& call, std::uint64_t rid,
                                              std::string_view command) {
    // Only the calling webview's table is searched, so a rid from another webview is not found.
    auto held = resource_table(call.app)->get<MenuItemResource>(call.webview_label, rid);
    if (!held) return fail(std::string(kResourceNotFound));
    if (held->node->kind != MenuKind::menu) {
        return fail("`" + std::string(command) + "` takes a menu, not a " +
                    std::string(kind_name(held->node->kind)) + " item");
    }
    return held->node;
}

// Commands ----------------------------------------------------------------------------------

namespace {

// Nodes made by one call; they become resources only when the whole call succeeds.
struct Made {
    std::vector<std::shared_ptr<MenuNode>> nodes;
};

// Built afresh for each call in handle. next_id points at the plugin's own counter, so generated
// ids keep rising from one call to the next.
struct Context {
    PageCall& call;
    std::shared_ptr<ResourceTable> table;
    std::shared_ptr<MenuPlaces> places;
    std::uint64_t* next_id;

    std::string bad(std::string_view key, std::string_view reason) const {
        return invalid_arg_text(call.command, key, reason);
    }

    std::shared_ptr<MenuItemResource> held(std::uint64_t rid) const {
        return table->get<MenuItemResource>(call.webview_label, rid);
    }

    // The node's rid in the caller's table; a node whose rid was closed gets a new one.
    std::uint64_t rid_of(const std::shared_ptr<MenuNode>& node) const {
        // A rid counts as current only while the table still holds it and its resource holds this
        // same node. Otherwise the page has closed it or the number now belongs to something else,
        // and the node gets a new resource. A node keeps just one rid, the one from the table that
        // last added it.
        auto current = held(node->rid);
        if (node->rid == 0 || !current || current->node != node) {
            node->rid = table->add(call, make_main_thread_resource<MenuItemResource>(
                                             call.app.desktop(), node, places));
        }
        return node->rid;
    }

    void keep(Made& made) const {
        for (const auto& node : made.nodes) {
            // `made` lists children before their parents, so children get their resources first;
            // nested nodes get rids as well as the top one.
            node->rid = table->add(call, make_main_thread_resource<MenuItemResource>(
                                             call.app.desktop(), node, places));
        }
    }

    Json describe(const std::shared_ptr<MenuNode>& node) const {
        // Calling rid_of here can add a resource, so a described item always comes with a rid the
        // page can use, even when the item never had one or its rid was closed.
        Json out{{"rid", rid_of(node)},
                 {"id", node->id},
                 {"kind", std::string(kind_name(node->kind))},
                 {"text", node->text},
                 {"enabled", node->enabled}};
        if (node->kind == MenuKind::check) out["checked"] = node->checked;
        if (node->kind == MenuKind::predefined) out["predefined"] = node->predefined;
        if (node->accelerator) out["accelerator"] = *node->accelerator;
        return out;
    }
};

Result<std::string> text_member(const Json& spec, std::string_view key, const Context& cx,
                                const std::string& where) {
    // `where` is the path down to this member, such as "items[2].", so an error names
    // "items[2].text". Callers test with `has` first, so the member is present.
    const Json& value = spec.at(std::string(key));
    if (!value.is_string()) return fail(cx.bad(where + std::string(key), "expected a string"));
    std::string text = value.get<std::string>();
    // The limit counts bytes of the string, not characters.
    if (text.size() > kMaxMenuText) {
        return fail(cx.bad(where + std::string(key),
                           "longer than " + std::to_string(kMaxMenuText) + " bytes"));
    }
    return text;
}

bool has(const Json& spec, std::string_view key) {
    auto it = spec.find(std::string(key));
    // An explicit null counts as absent, so {"icon": null} is read as no icon at all.
    return it != spec.end() && !it->is_null();
}

Result<std::optional<RgbaImage>> icon_member(const Json& spec, const Context& cx,
                                             const std::string& where) {
    if (!has(spec, "icon")) return std::optional<RgbaImage>();
    const Json& value = spec.at("icon");
    // Accepts only an unsigned integer that is the rid of an ImageResource in the caller's table.
    // The image is copied into the node, so closing the image resource later leaves the icon in
    // place.
    if (!value.is_number_unsigned()) return fail(cx.bad(where + "icon", "expected an image rid"));
    auto image = cx.table->get<ImageResource>(cx.call.webview_label, value.get<std::uint64_t>());
    if (!image) return fail(std::string(kResourceNotFound));
    return std::optional<RgbaImage>(image->image);
}

Result<void> set_accelerator(MenuNode& node, std::optional<std::string> text) {
    // No text clears the page's text and the parsed shortcut together.
    if (!text) {
        node.accelerator.reset();
        node.shortcut.reset();
        return {};
    }
    // Parsing comes first, so a bad accelerator leaves both fields as they were.
    auto parsed = parse_accelerator(*text);
    if (!parsed) return fail(std::move(parsed).error());
    node.accelerator = std::move(*text);
    node.shortcut = std::move(*parsed);
    return {};
}

Result<std::shared_ptr<MenuNode>> item_of(const Json& spec, const Context& cx, Made& made,
                                          const std::string& where, std::size_t depth);

// A node from a description: {"kind"?, "id"?, "text"?, "enabled"?, "accelerator"?, "checked"?,
// "icon"?, "predefined"?, "items"?}. `depth` is the node's own below the menu it goes into (0
// for the menu itself): items that would lie deeper than any menu may hold are refused before
// they are read, so neither the recursion nor its cost grows with what the page sends.
Result<std::shared_ptr<MenuNode>> node_of(const Json& spec, const Context& cx, Made& made,
                                          const std::string& where, bool top, std::size_t depth) {
    // When "kind" is absent, a "predefined" member makes a predefined item, the top of a
    // description is a menu, a nested node with "items" is a submenu, and anything else is a
    // normal item. So {"items": []} is a menu at the top and a submenu when nested.
    MenuKind kind = MenuKind::normal;
    if (has(spec, "kind")) {
        const Json& k = spec.at("kind");
        auto parsed = k.is_string() ? kind_from_name(k.get<std::string>()) : std::nullopt;
        if (!parsed) {
            return fail(cx.bad(where + "kind",
                               "expected menu, submenu, normal, check, icon or predefined"));
        }
        kind = *parsed;
    } else if (has(spec, "predefined")) {
        kind = MenuKind::predefined;
    } else if (top) {
        kind = MenuKind::menu;
    } else if (has(spec, "items")) {
        kind = MenuKind::submenu;
    }
    // Only the top may be a menu, so an explicit "kind": "menu" anywhere below it is refused here.
    if (kind == MenuKind::menu && !top) return fail("a menu cannot be an item; use a submenu");
    std::shared_ptr<MenuNode> node;
    if (kind == MenuKind::predefined) {
        if (!has(spec, "predefined") || !spec.at("predefined").is_string()) {
            return fail(cx.bad(where + "predefined", "expected the name of a predefined item"));
        }
        // The predefined node brings its own text and action; a "text" member further down can
        // still replace the text.
        auto made_one = make_predefined(spec.at("predefined").get<std::string>());
        if (!made_one) return fail(std::move(made_one).error());
        node = std::move(*made_one);
    } else {
        node = std::make_shared<MenuNode>();
        node->kind = kind;
    }
    if (has(spec, "id")) {
        auto id = text_member(spec, "id", cx, where);
        if (!id) return fail(std::move(id).error());
        node->id = std::move(*id);
    } else {
        // Generated ids take the next value of the plugin's counter, so no two generated ids
        // repeat within the plugin.
        node->id = "menu-" + std::to_string(++*cx.next_id);
    }
    if (has(spec, "text")) {
        if (kind == MenuKind::menu) return fail(cx.bad(where + "text", "a menu has no text"));
        auto text = text_member(spec, "text", cx, where);
        if (!text) return fail(std::move(text).error());
        node->text = std::move(*text);
    }
    if (has(spec, "enabled")) {
        if (!spec.at("enabled").is_boolean()) {
            return fail(cx.bad(where + "enabled", "expected a boolean"));
        }
        node->enabled = spec.at("enabled").get<bool>();
    }
    if (has(spec, "checked")) {
        if (kind != MenuKind::check) return fail(cx.bad(where + "checked", "only a check item"));
        if (!spec.at("checked").is_boolean()) {
            return fail(cx.bad(where + "checked", "expected a boolean"));
        }
        node->checked = spec.at("checked").get<bool>();
    }
    if (has(spec, "accelerator")) {
        // Only normal, check and icon items take accelerators; menus, submenus and predefined
        // items refuse them.
        if (kind != MenuKind::normal && kind != MenuKind::check && kind != MenuKind::icon) {
            return fail(cx.bad(where + "accelerator", "only a normal, check or icon item"));
        }
        auto text = text_member(spec, "accelerator", cx, where);
        if (!text) return fail(std::move(text).error());
        if (auto set = set_accelerator(*node, std::move(*text)); !set) return fail(set.error());
    }
    if (has(spec, "icon")) {
        if (kind != MenuKind::icon) return fail(cx.bad(where + "icon", "only an icon item"));
        auto icon = icon_member(spec, cx, where);
        if (!icon) return fail(std::move(icon).error());
        node->icon = std::move(*icon);
    }
    if (has(spec, "items")) {
        if (!is_container(*node)) return fail(cx.bad(where + "items", "only a menu or submenu"));
        const Json& items = spec.at("items");
        if (!items.is_array()) return fail(cx.bad(where + "items", "expected an array"));
        // The refusal comes before any child is read. With the top at depth 0, a node at depth 16
        // may not hold items, because they would lie at 17. This caps the recursion at
        // kMaxMenuDepth whatever the page sends; insert_item applies the exact depth and size
        // checks.
        if (!items.empty() && depth + 1 > kMaxMenuDepth) return fail(too_deep_text());
        std::size_t i = 0;
        for (const Json& each : items) {
            // Each child is either a new description or the rid of an existing item.
            auto item =
                item_of(each, cx, made, where + "items[" + std::to_string(i) + "].", depth + 1);
            if (!item) return fail(std::move(item).error());
            // Each child goes in at the end through insert_item, which applies the cycle, depth
            // and weight limits; children given by rid need exactly these checks. The node has no
            // parents yet, so its growing weight stays within it. If the call fails, dropping the
            // node lets its destructor remove it from the parents of any existing child.
            if (auto put = insert_item(*node, node->items.size(), std::move(*item)); !put) {
                return fail(std::move(put).error());
            }
            ++i;
        }
    }
    // Recorded only after its whole description has succeeded and after its children, which keeps
    // `made` in children-first order.
    made.nodes.push_back(node);
    return node;
}

// An item as a rid of the caller's or a description of a new one.
Result<std::shared_ptr<MenuNode>> item_of(const Json& spec, const Context& cx, Made& made,
                                          const std::string& where, std::size_t depth) {
    // A bare unsigned number is a rid. The existing node is used as it is, not copied, so it
    // becomes held in one more place.
    if (spec.is_number_unsigned()) {
        auto held = cx.held(spec.get<std::uint64_t>());
        if (!held) return fail(std::string(kResourceNotFound));
        return held->node;
    }
    if (spec.is_object()) return node_of(spec, cx, made, where, false, depth);
    // The path without its trailing dot names the bad value, so "items[3]." gives "items[3]".
    std::string key = where.empty() ? "items" : where.substr(0, where.size() - 1);
    return fail(cx.bad(key, "expected an item rid or an item description"));
}

// The "items" of append/prepend/insert: one item or an array of them.
Result<std::vector<std::shared_ptr<MenuNode>>> items_arg(const Context& cx, Made& made) {
    const Json* value = optional_member(cx.call.args, "items");
    if (!value) return fail(cx.bad("items", "missing"));
    std::vector<std::shared_ptr<MenuNode>> out;
    if (!value->is_array()) {
        // Depth 1 is where an item lies below a root. The real depth of the target menu is checked
        // later, when run calls insert_item.
        auto one = item_of(*value, cx, made, "items.", 1);
        if (!one) return fail(std::move(one).error());
        out.push_back(std::move(*one));
        return out;
    }
    std::size_t i = 0;
    for (const Json& each : *value) {
        auto one = item_of(each, cx, made, "items[" + std::to_string(i++) + "].", 1);
        if (!one) return fail(std::move(one).error());
        out.push_back(std::move(*one));
    }
    return out;
}

// The item description of `new`, taken from its arguments.
Json description_of(const PageArgs& args) {
    Json spec = Json::object();
    // Only these members go into the description; other arguments do not reach node_of.
    for (const char* key : {"kind", "id", "text", "enabled", "accelerator", "checked", "icon",
                            "predefined", "items"}) {
        if (const Json* v = args.member(key)) spec[key] = *v;
    }
    return spec;
}

std::string not_for(std::string_view command, const MenuNode& node) {
    // A menu is named "a menu", and any other kind takes " item", as in "a check item".
    return "`" + std::string(command) + "` does not apply to a " +
           std::string(kind_name(node.kind)) + (node.kind == MenuKind::menu ? "" : " item");
}

bool kind_in(const MenuNode& node, std::initializer_list<MenuKind> kinds) {
    return std::find(kinds.begin(), kinds.end(), node.kind) != kinds.end();
}

Result<std::optional<Point>> position_arg(const PageArgs& args, std::string_view command) {
    // An absent "at" gives no position.
    const Json* at = optional_member(args, "at");
    if (!at) return std::optional<Point>();
    if (!at->is_object() || !at->contains("x") || !at->contains("y") || !(*at)["x"].is_number() ||
        !(*at)["y"].is_number()) {
        return fail(invalid_arg_text(command, "at", "expected {\"x\": number, \"y\": number}"));
    }
    const Point point{(*at)["x"].get<double>(), (*at)["y"].get<double>()};
    // Far beyond any screen, and kept well inside the toolkit's integer coordinates.
    constexpr double limit = 1e6;
    if (std::abs(point.x) > limit || std::abs(point.y) > limit) {
        return fail(invalid_arg_text(command, "at", "the position is off every screen"));
    }
    return std::optional<Point>(point);
}

// The window a command names with "window", or the caller's.
Result<std::string> window_arg(const PageCall& call) {
    auto label = decode_optional_text(call.args, call.command, "window");
    if (!label) return fail(std::move(label).error());
    // The caller's own window is the default. Either way the window must exist, and an application
    // without a desktop fails with the same sentence.
    std::string window = label->value_or(call.window_label);
    Desktop* desktop = call.app.desktop();
    if (!desktop || !desktop->has_window(window)) return fail(Desktop::no_window_text(window));
    return window;
}

// The default menu of this desktop: what a window's menu bar usually offers, without an item
// that ends the agent (its own tray menu keeps "Quit").
Json default_description() {
    auto pre = [](const char* name) { return Json{{"predefined", name}}; };
    auto sub = [](const char* id, const char* text, Json items) {
        return Json{{"kind", "submenu"}, {"id", id}, {"text", text}, {"items", std::move(items)}};
    };
    // Each submenu has a fixed id so the page can find it with `get`; the whole description then
    // passes through node_of like a page's own.
    return Json{
        {"kind", "menu"},
        {"id", "default"},
        {"items",
         Json::array(
             {sub("file", "File", Json::array({pre("close_window")})),
              sub("edit", "Edit",
                  Json::array({pre("undo"), pre("redo"), pre("separator"), pre("cut"), pre("copy"),
                               pre("paste"), pre("separator"), pre("select_all")})),
              sub("view", "View", Json::array({pre("fullscreen")})),
              sub("window", "Window", Json::array({pre("minimize"), pre("maximize")}))})}};
}

Result<Json> create(const Context& cx, const Json& spec) {
    // Rids are added only after node_of succeeds, so a failed description leaves no resources
    // behind.
    Made made;
    auto node = node_of(spec, cx, made, "", true, 0);
    if (!node) return fail(std::move(node).error());
    cx.keep(made);
    // Only the top node's rid is returned; nested new nodes have rids too, which `items` reports.
    return Json{{"rid", (*node)->rid}, {"id", (*node)->id}};
}

Result<Json> run(std::string_view command, const Context& cx) {
    PageCall& call = cx.call;
    if (command == "new") {
        // `new` reads its description from the top level of the arguments, so the arguments must
        // form an object.
        if (auto object = require_object(call.args, call.command); !object) {
            return fail(std::move(object).error());
        }
        return create(cx, description_of(call.args));
    }
    if (command == "create_default") return create(cx, default_description());
    // Listed among the commands so they are claimed here and answered with a clear refusal.
    if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
        return fail("`" + std::string(command) + "` is available on macOS only");
    }

    // Every command from here on acts on an existing node named by "rid" in the caller's table.
    auto rid = decode_u64(call.args, call.command, "rid");
    if (!rid) return fail(std::move(rid).error());
    auto held = cx.held(*rid);
    if (!held) return fail(std::string(kResourceNotFound));
    const std::shared_ptr<MenuNode> node = held->node;

    if (command == "append" || command == "prepend" || command == "insert") {
        if (!is_container(*node)) return fail(not_for(command, *node));
        // append goes at the end and prepend at 0. insert checks its position before any item is
        // read, so a bad position builds nothing.
        std::size_t at = command == "prepend" ? 0 : node->items.size();
        if (command == "insert") {
            auto position = decode_u64(call.args, call.command, "position");
            if (!position) return fail(std::move(position).error());
            if (*position > node->items.size()) {
                return fail("position " + std::to_string(*position) +
                            " is out of range (the menu has " + std::to_string(node->items.size()) +
                            " items)");
            }
            at = static_cast<std::size_t>(*position);
        }
        Made made;
        auto items = items_arg(cx, made);
        if (!items) return fail(std::move(items).error());
        // All or nothing: a failure takes the items put in so far out again.
        std::size_t put = 0;
        for (auto& item : *items) {
            // Items go in one after another from `at`: inserting [a, b] at 1 puts a at 1 and b at
            // 2, keeping their order.
            if (auto in = insert_item(*node, at + put, item); !in) {
                // Rollback takes the inserted items out from the last back to the first, each at
                // at + put - 1, so every position stays valid; the nodes made for this call are
                // then dropped without rids.
                for (; put > 0; --put) static_cast<void>(remove_item_at(*node, at + put - 1));
                return fail(std::move(in).error());
            }
            ++put;
        }
        // Rids are handed out only once every insertion has succeeded, and then each shown menu
        // holding the target is refreshed.
        cx.keep(made);
        cx.places->changed(*node);
        return Json(nullptr);
    }
    if (command == "remove" || command == "remove_at") {
        if (!is_container(*node)) return fail(not_for(command, *node));
        std::shared_ptr<MenuNode> removed;
        // remove names the item by rid and answers null; remove_at names a position and answers
        // with the removed item's description.
        if (command == "remove") {
            auto item_rid = decode_u64(call.args, call.command, "item");
            if (!item_rid) return fail(std::move(item_rid).error());
            auto item = cx.held(*item_rid);
            if (!item) return fail(std::string(kResourceNotFound));
            if (auto out = remove_item(*node, *item->node); !out) return fail(out.error());
        } else {
            auto position = decode_u64(call.args, call.command, "position");
            if (!position) return fail(std::move(position).error());
            // The clamp keeps a huge 64-bit position from wrapping on a narrower size_t;
            // remove_item_at then refuses it as out of range.
            auto out = remove_item_at(
                *node, static_cast<std::size_t>(std::min<std::uint64_t>(*position, SIZE_MAX)));
            if (!out) return fail(std::move(out).error());
            removed = std::move(*out);
        }
        cx.places->changed(*node);
        // describe can give the removed item a fresh rid, so the page can still reuse it after
        // taking it out.
        return removed ? cx.describe(removed) : Json(nullptr);
    }
    if (command == "items") {
        if (!is_container(*node)) return fail(not_for(command, *node));
        Json out = Json::array();
        // Describing may add resources for items that had none.
        for (const auto& item : node->items) out.push_back(cx.describe(item));
        return out;
    }
    if (command == "get") {
        if (!is_container(*node)) return fail(not_for(command, *node));
        auto id = decode_text(call.args, call.command, "id");
        if (!id) return fail(std::move(id).error());
        // Only direct items are searched and the first with that id wins; when none matches the
        // answer is null.
        for (const auto& item : node->items) {
            if (item->id == *id) return cx.describe(item);
        }
        return Json(nullptr);
    }
    if (command == "popup" || command == "set_as_window_menu" || command == "set_as_app_menu") {
        if (node->kind != MenuKind::menu) {
            return fail("`" + std::string(command) + "` takes a menu, not a " +
                        std::string(kind_name(node->kind)) + " item");
        }
        // Only a popup needs items; an empty menu can still be set as a bar.
        if (node->items.empty() && command == "popup") return fail("the menu has no items");
        MenuPlace place;
        std::optional<Point> at;
        if (command == "set_as_app_menu") {
            // The app bar belongs to no window, so no "window" argument is read.
            place.kind = MenuPlaceKind::app_bar;
        } else {
            auto window = window_arg(call);
            if (!window) return fail(std::move(window).error());
            place.kind = command == "popup" ? MenuPlaceKind::popup : MenuPlaceKind::window_bar;
            place.target = std::move(*window);
            // A popup and a window bar both belong to the window the command names, which defaults
            // to the caller's.
            place.window = place.target;
            if (command == "popup") {
                auto position = position_arg(call.args, call.command);
                if (!position) return fail(std::move(position).error());
                at = *position;
            }
        }
        // The owner is the caller's webview label, so activations of this menu are sent to the
        // webview that showed it.
        auto shown = cx.places->show(place, node, call.webview_label, at);
        if (!shown) return fail(std::move(shown).error());
        return Json(nullptr);
    }

    // Item properties.
    if (command == "text" || command == "set_text") {
        if (node->kind == MenuKind::menu) return fail(not_for(command, *node));
        // Getters return here, before the refresh at the end; setters fall through to it.
        if (command == "text") return Json(node->text);
        auto text = decode_text(call.args, call.command, "text");
        if (!text) return fail(std::move(text).error());
        if (text->size() > kMaxMenuText) {
            return fail(cx.bad("text", "longer than " + std::to_string(kMaxMenuText) + " bytes"));
        }
        node->text = std::move(*text);
    } else if (command == "is_enabled" || command == "set_enabled") {
        // Menus and predefined items are refused here, so only these four kinds carry an enabled
        // state the page can read or set.
        if (!kind_in(*node,
                     {MenuKind::submenu, MenuKind::normal, MenuKind::check, MenuKind::icon})) {
            return fail(not_for(command, *node));
        }
        if (command == "is_enabled") return Json(node->enabled);
        const Json* enabled = call.args.member("enabled");
        if (!enabled || !enabled->is_boolean())
            return fail(cx.bad("enabled", "expected a boolean"));
        node->enabled = enabled->get<bool>();
    } else if (command == "is_checked" || command == "set_checked") {
        if (node->kind != MenuKind::check) return fail(not_for(command, *node));
        if (command == "is_checked") return Json(node->checked);
        const Json* checked = call.args.member("checked");
        if (!checked || !checked->is_boolean())
            return fail(cx.bad("checked", "expected a boolean"));
        node->checked = checked->get<bool>();
    } else if (command == "set_accelerator") {
        if (!kind_in(*node, {MenuKind::normal, MenuKind::check, MenuKind::icon})) {
            return fail(not_for(command, *node));
        }
        // An absent accelerator gives no text, which clears the shortcut.
        auto text = decode_optional_text(call.args, call.command, "accelerator");
        if (!text) return fail(std::move(text).error());
        if (auto set = set_accelerator(*node, std::move(*text)); !set) return fail(set.error());
    } else if (command == "set_icon") {
        if (node->kind != MenuKind::icon) return fail(not_for(command, *node));
        // A spec holding only the icon lets icon_member run its checks. With no "icon" argument,
        // or a null one, the icon is cleared.
        Json spec = Json::object();
        if (const Json* icon = call.args.member("icon")) spec["icon"] = *icon;
        auto icon = icon_member(spec, cx, "");
        if (!icon) return fail(std::move(icon).error());
        node->icon = std::move(*icon);
    }
    // Refreshes every shown menu that holds the edited node, including menus that hold it inside a
    // shared submenu.
    cx.places->changed(*node);
    return Json(nullptr);
}

// handle claims only the names listed here, so run never sees any other command; a command that
// run tests for must also be listed to be reachable.
constexpr std::string_view kCommands[] = {"append",
                                          "create_default",
                                          "get",
                                          "insert",
                                          "is_checked",
                                          "is_enabled",
                                          "items",
                                          "new",
                                          "popup",
                                          "prepend",
                                          "remove",
                                          "remove_at",
                                          "set_accelerator",
                                          "set_as_app_menu",
                                          "set_as_help_menu_for_nsapp",
                                          "set_as_window_menu",
                                          "set_as_windows_menu_for_nsapp",
                                          "set_checked",
                                          "set_enabled",
                                          "set_icon",
                                          "set_text",
                                          "text"};

}  // namespace

Result<void> MenuPlugin::setup(const AppHandle& app) {
    // Called for its side effect, so the places exist from set-up on.
    static_cast<void>(menu_places(app));
    return {};
}

bool MenuPlugin::handle(std::string_view command, PageCall& call) {
    // Returning false tells the caller that this plugin did not take the command.
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
        return false;
    }
    // Each call gets a fresh Context, with the table and the places looked up from the app every
    // time.
    Context cx{call, resource_table(call.app), menu_places(call.app), &next_id_};
    // settle answers the call with run's result, whether a value or a failure.
    settle(call, run(command, cx));
    return true;
}

}  // namespace platform::plugins
