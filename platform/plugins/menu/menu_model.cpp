/*
 * Keeps page menus as a graph of MenuNode records in which one node may be held by several
 * containers, and checks every change against the nesting and size limits. insert_item is the way
 * in: it refuses wrong kinds, cycles, nesting that is too deep and weight that is too great, then
 * links the item's parents list and pushes its weight up every path. detach undoes exactly that
 * for the two removal functions, and the node destructor clears its own address from children that
 * outlive it. The rest reads the structure: names of kinds, predefined items and accelerators,
 * search by key, and the flat view a desktop renders.
 */
#include "platform/plugins/menu/menu_model.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>

namespace platform::plugins {

namespace {

// Starts at 1 and is shared by every thread, so each node gets a distinct key and no node's key is
// 0.
std::atomic<std::uint64_t> next_key{1};

struct KindName {
    MenuKind kind;
    std::string_view name;
};
// kind_name and kind_from_name both search this table, so a MenuKind without a row here is
// reported as "normal" and cannot be read back from its name.
constexpr KindName kinds[] = {{MenuKind::menu, "menu"},     {MenuKind::submenu, "submenu"},
                              {MenuKind::normal, "normal"}, {MenuKind::check, "check"},
                              {MenuKind::icon, "icon"},     {MenuKind::predefined, "predefined"}};

struct Predefined {
    std::string_view name;
    std::string_view text;
    MenuAction action;
};
// make_predefined copies name, text and action from the matching row; a separator has no text, and
// view_items recognises it by its name.
constexpr Predefined predefined_kinds[] = {
    {"separator", "", MenuAction::none},
    {"copy", "Copy", MenuAction::copy},
    {"cut", "Cut", MenuAction::cut},
    {"paste", "Paste", MenuAction::paste},
    {"select_all", "Select All", MenuAction::select_all},
    {"undo", "Undo", MenuAction::undo},
    {"redo", "Redo", MenuAction::redo},
    {"minimize", "Minimize", MenuAction::minimize},
    {"maximize", "Maximize", MenuAction::maximize},
    {"fullscreen", "Toggle Full Screen", MenuAction::fullscreen},
    {"close_window", "Close Window", MenuAction::close_window},
    {"hide", "Hide", MenuAction::hide},
    // No action of the agent's own: the page gets the activation and decides.
    {"about", "About", MenuAction::none},
    {"quit", "Quit", MenuAction::none},
};
// Checked before predefined_kinds so these names fail with a sentence of their own rather than as
// unknown.
constexpr std::string_view mac_only_kinds[] = {"services", "hide_others", "show_all",
                                               "bring_all_to_front"};

// The longest chain of containers above the node, in edges.
std::size_t depth_of(const MenuNode& node) {
    // Follows every parent, so a node held in several places counts its deepest holding; a root
    // gives 0.
    std::size_t deepest = 0;
    for (const MenuNode* parent : node.parents) deepest = std::max(deepest, depth_of(*parent) + 1);
    return deepest;
}

// The longest chain below the node, in edges.
std::size_t height_of(const MenuNode& node) {
    // A node with no items gives 0; a menu holding one plain item gives 1.
    std::size_t tallest = 0;
    for (const auto& item : node.items) tallest = std::max(tallest, height_of(*item) + 1);
    return tallest;
}

// The node and every container above it, each once.
void ancestors(MenuNode& node, std::set<MenuNode*>& out) {
    // The set doubles as the visited mark: a container reached again by another route is not
    // walked a second time.
    if (!out.insert(&node).second) return;
    for (MenuNode* parent : node.parents) ancestors(*parent, out);
}

// Adds `delta` to the weight of the node and of every container above it, once per path, as a
// weight counts the entries that each holding shows.
void add_weight(MenuNode& node, std::ptrdiff_t delta) {
    // Goes up once per path, not once per container: an item of weight 3 held twice in one menu
    // adds 6 to it, and a container reached by two routes gets the delta twice. Negative deltas
    // are summed in signed arithmetic and cast back.
    node.weight = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(node.weight) + delta);
    for (MenuNode* parent : node.parents) add_weight(*parent, delta);
}

// Undoes one holding made by insert_item: the first back pointer to `menu`, the item's weight on
// every path up from `menu`, and then the slot. Erasing the slot may drop the last owner of the
// item, so nothing reads the item after it.
void detach(MenuNode& menu, std::vector<std::shared_ptr<MenuNode>>::iterator at) {
    MenuNode& item = **at;
    auto parent = std::find(item.parents.begin(), item.parents.end(), &menu);
    if (parent != item.parents.end()) item.parents.erase(parent);
    add_weight(menu, -static_cast<std::ptrdiff_t>(item.weight));
    menu.items.erase(at);
}

bool key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Goes byte by byte through unsigned char, which keeps tolower defined for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The X keysym name of a key as the page names it.
std::optional<std::string> key_name(std::string_view key) {
    // A single letter or digit stands for itself in lower case, so "S" and "s" both give "s".
    if (key.size() == 1 && key_char(key[0])) return lower(key);
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"space", "space"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"comma", "comma"},
        {"period", "period"},
        {"slash", "slash"},
        {"backslash", "backslash"},
        {"equal", "equal"},
    };
    // Named keys match without regard to case: "PageUp" gives "Page_Up".
    const std::string low = lower(key);
    for (const auto& [page, sym] : named) {
        if (low == page) return std::string(sym);
    }
    // Function keys: "F5" gives n = 5 and "F5", and "f24" is the highest accepted. "F0" and "F25"
    // fall out of the range and "Fx" fails the digit test, so all three give none.
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f') {
        int n = 0;
        for (char c : low.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    return std::nullopt;
}

// Copies the fields every entry shares, then sets what depends on the kind. Only submenus recurse,
// check items take the check kind, icon items carry their image and a predefined separator becomes
// a separator entry. All other items keep MenuEntryView's default kind.
void view_items(const MenuNode& menu, std::vector<MenuEntryView>& out) {
    for (const auto& item : menu.items) {
        MenuEntryView entry;
        entry.key = item->key;
        entry.text = item->text;
        entry.enabled = item->enabled;
        entry.checked = item->checked;
        entry.accelerator = item->shortcut;
        entry.action = item->action;
        switch (item->kind) {
            case MenuKind::submenu:
                entry.kind = MenuEntryKind::submenu;
                view_items(*item, entry.items);
                break;
            case MenuKind::check:
                entry.kind = MenuEntryKind::check;
                break;
            case MenuKind::icon:
                entry.icon = item->icon;
                break;
            case MenuKind::predefined:
                if (item->predefined == "separator") entry.kind = MenuEntryKind::separator;
                break;
            default:
                break;
        }
        out.push_back(std::move(entry));
    }
}

}  // namespace

MenuNode::MenuNode() : key(next_key.fetch_add(1)) {}

// Children can outlive this node through other owners. Each holding left one pointer to this node
// in the child's parents, and one is erased per slot so none is left dangling. Weights are not
// adjusted, because a node being destroyed is held by no container.
MenuNode::~MenuNode() {
    for (const auto& item : items) {
        auto parent = std::find(item->parents.begin(), item->parents.end(), this);
        if (parent != item->parents.end()) item->parents.erase(parent);
    }
}

std::string too_deep_text() {
    return "menus nest at most " + std::to_string(kMaxMenuDepth) + " deep";
}

std::string_view kind_name(MenuKind kind) {
    for (const auto& k : kinds) {
        if (k.kind == kind) return k.name;
    }
    // Reached only for a value missing from the table, which is then named "normal".
    return "normal";
}

std::optional<MenuKind> kind_from_name(std::string_view name) {
    for (const auto& k : kinds) {
        if (k.name == name) return k.kind;
    }
    return std::nullopt;
}

bool is_container(const MenuNode& node) {
    return node.kind == MenuKind::menu || node.kind == MenuKind::submenu;
}

Result<std::shared_ptr<MenuNode>> make_predefined(std::string_view name) {
    for (std::string_view mac : mac_only_kinds) {
        if (name == mac) {
            return fail("the predefined item `" + std::string(name) + "` exists on macOS only");
        }
    }
    for (const auto& p : predefined_kinds) {
        if (p.name != name) continue;
        // Each call makes a fresh node with its own key, so two separators are two distinct items.
        auto node = std::make_shared<MenuNode>();
        node->kind = MenuKind::predefined;
        node->predefined = std::string(p.name);
        node->text = std::string(p.text);
        node->action = p.action;
        return node;
    }
    return fail("unknown predefined item `" + std::string(name) + "`");
}

Result<MenuAccelerator> parse_accelerator(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return fail("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
    };
    if (text.empty() || text.size() > 64) return bad("expected modifiers and a key");
    MenuAccelerator out;
    std::string_view rest = text;
    // Each turn takes the text before the next '+' as a modifier: "Ctrl+Shift+S" yields ctrl, then
    // shift, and leaves "S" as the key. A repeated modifier only sets its flag again.
    for (;;) {
        const auto plus = rest.find('+', 1);  // "+" alone, or after a '+', is the key itself
        if (plus == std::string_view::npos) break;
        const std::string mod = lower(rest.substr(0, plus));
        rest.remove_prefix(plus + 1);
        // The Command spellings set ctrl just like Ctrl, so "CmdOrCtrl+F5" and "Ctrl+F5" parse the
        // same.
        if (mod == "ctrl" || mod == "control" || mod == "cmdorctrl" || mod == "commandorcontrol" ||
            mod == "cmd" || mod == "command") {
            out.ctrl = true;
        } else if (mod == "shift") {
            out.shift = true;
        } else if (mod == "alt" || mod == "option") {
            out.alt = true;
        } else if (mod == "super" || mod == "meta") {
            out.super = true;
        } else {
            return bad("unknown modifier `" + mod + "`");
        }
    }
    // Reached by "Ctrl++", where the first '+' ends "Ctrl" and a search from index 1 of "+" finds
    // nothing, or by "+" alone. A trailing "Ctrl+" leaves an empty key, which key_name refuses.
    if (rest == "+") {
        out.key = "plus";
        return out;
    }
    auto key = key_name(rest);
    if (!key) return bad("unknown key `" + std::string(rest) + "`");
    out.key = std::move(*key);
    return out;
}

Result<void> insert_item(MenuNode& menu, std::size_t position, std::shared_ptr<MenuNode> item) {
    if (!is_container(menu)) {
        return fail("a " + std::string(kind_name(menu.kind)) + " item holds no items");
    }
    if (!item) return fail("no item");
    if (item->kind == MenuKind::menu) return fail("a menu cannot be an item; use a submenu");
    if (position > menu.items.size()) {
        return fail("position " + std::to_string(position) + " is out of range (the menu has " +
                    std::to_string(menu.items.size()) + " items)");
    }
    // The cycle check must come before depth_of and height_of, because both recurse and only end
    // on a graph without cycles.
    if (contains(*item, menu)) return fail("a submenu cannot hold itself");
    // Counts the item's deepest descendant at the depth the item would take. Inside a root menu
    // (depth 0), an item of height 15 gives 16 and passes, while one of height 16 gives 17 and is
    // refused.
    if (depth_of(menu) + 1 + height_of(*item) > kMaxMenuDepth) {
        return fail(too_deep_text());
    }
    // The roots among the holders of `menu` (`menu` itself when it has no parents) are the menus
    // this insertion makes heavier, and the heaviest of them enters the bound below.
    std::set<MenuNode*> above;
    ancestors(menu, above);
    std::size_t heaviest = 0;
    std::vector<MenuNode*> roots;
    for (MenuNode* holder : above) {
        if (holder->parents.empty()) roots.push_back(holder);
    }
    for (MenuNode* root : roots) heaviest = std::max(heaviest, root->weight);
    // A root's weight grows by the item's weight times the number of paths from the root to
    // `menu`; a bound on that product is what keeps a rendering small.
    std::size_t paths = 0;
    // Walks every path up from `menu` and adds 1 for each root it reaches. The walk stops once the
    // count passes kMaxMenuWeight, since the check below fails from that point on, and shared
    // submenus can make the number of paths very large.
    std::vector<std::pair<MenuNode*, std::size_t>> stack{{&menu, 1}};
    while (!stack.empty()) {
        auto [node, count] = stack.back();
        stack.pop_back();
        if (node->parents.empty()) paths += count;
        for (MenuNode* parent : node->parents) stack.emplace_back(parent, count);
        if (paths > kMaxMenuWeight) break;
    }
    // Example: an empty root menu weighs 1 and has one path, so adding a submenu of weight 5 gives
    // 1 + 1 × 5 = 6, which is within the limit.
    if (heaviest + paths * item->weight > kMaxMenuWeight) {
        return fail("a menu holds at most " + std::to_string(kMaxMenuWeight) + " entries");
    }
    // The reference is taken before the pointer moves into the vector, because `item` is empty
    // afterwards.
    MenuNode& added = *item;
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    // The parent link and the weight are updated together here, and detach reverses both.
    added.parents.push_back(&menu);
    add_weight(menu, static_cast<std::ptrdiff_t>(added.weight));
    return {};
}

Result<std::shared_ptr<MenuNode>> remove_item_at(MenuNode& menu, std::size_t position) {
    if (!is_container(menu)) {
        return fail("a " + std::string(kind_name(menu.kind)) + " item holds no items");
    }
    if (position >= menu.items.size()) {
        return fail("position " + std::to_string(position) + " is out of range (the menu has " +
                    std::to_string(menu.items.size()) + " items)");
    }
    auto it = menu.items.begin() + static_cast<std::ptrdiff_t>(position);
    // The copy keeps the item alive after detach erases its slot, so it can be handed back to the
    // caller.
    std::shared_ptr<MenuNode> item = *it;
    detach(menu, it);
    return item;
}

Result<void> remove_item(MenuNode& menu, const MenuNode& item) {
    if (!is_container(menu)) {
        return fail("a " + std::string(kind_name(menu.kind)) + " item holds no items");
    }
    // Compares addresses, so only this very node matches; when the menu holds it more than once,
    // only the first slot is taken.
    auto it = std::find_if(menu.items.begin(), menu.items.end(),
                           [&](const auto& held) { return held.get() == &item; });
    if (it == menu.items.end()) return fail("the item is not in this menu");
    std::shared_ptr<MenuNode> keep = *it;  // ends after the bookkeeping
    detach(menu, it);
    return {};
}

bool contains(const MenuNode& root, const MenuNode& node) {
    // Walks down through items along every holding; because cycles are refused on insertion, the
    // walk ends.
    if (&root == &node) return true;
    for (const auto& item : root.items) {
        if (contains(*item, node)) return true;
    }
    return false;
}

MenuNode* find_key(MenuNode& root, std::uint64_t key) {
    // Searches depth first in item order. Keys are unique, so the first hit is the only such node
    // even when it is held in several places.
    if (root.key == key) return &root;
    for (const auto& item : root.items) {
        if (MenuNode* found = find_key(*item, key)) return found;
    }
    return nullptr;
}

// The root itself gives no entry; the view lists only its items.
MenuView view_of(const MenuNode& menu) {
    MenuView view;
    view_items(menu, view.items);
    return view;
}

}  // namespace platform::plugins
