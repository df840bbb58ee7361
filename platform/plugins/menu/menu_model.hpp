#pragma once
// The model of page menus: menus, submenus and items as plain records, the structural rules
// (kinds, cycles, nesting, size) and the tree a desktop renders. Nothing here knows the toolkit
// or the page; the menu plugin holds nodes as resources of their web view.

#include "platform/app/desktop.hpp"
#include "platform/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plugins {

enum class MenuKind { menu, submenu, normal, check, icon, predefined };

// Deeper nesting or more entries than this (counting an item once for each place it appears
// under a menu) are refused, so a page cannot make a rendering that exhausts the agent.
inline constexpr std::size_t kMaxMenuDepth = 16;
inline constexpr std::size_t kMaxMenuWeight = 2048;
inline constexpr std::size_t kMaxMenuText = 1024;

struct MenuNode {
    MenuKind kind = MenuKind::normal;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;                          // check items
    std::optional<std::string> accelerator;        // as the page wrote it
    std::optional<MenuAccelerator> shortcut;       // the same, parsed
    std::optional<RgbaImage> icon;                 // icon items
    std::string predefined;                        // predefined items: their name
    MenuAction action = MenuAction::none;          // predefined items: what they do
    std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus
    std::uint64_t key = 0;                         // unique in the process
    std::uint64_t rid = 0;                         // the owner's resource id, 0 before it has one

    // Set by the model: the containers holding this node (once per holding) and this node's
    // count of entries below a menu, itself included.
    std::vector<MenuNode*> parents;
    std::size_t weight = 1;

    MenuNode();
    ~MenuNode();
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;
};

// "menus nest at most 16 deep": the refusal of anything deeper than kMaxMenuDepth.
std::string too_deep_text();

std::string_view kind_name(MenuKind kind);
std::optional<MenuKind> kind_from_name(std::string_view name);
bool is_container(const MenuNode& node);

// An item of a predefined kind with its default text. Names of kinds that have no meaning on
// this desktop fail with a sentence that says so.
Result<std::shared_ptr<MenuNode>> make_predefined(std::string_view name);

// "Ctrl+Shift+S", "CmdOrCtrl+F5", "Alt+Enter": modifiers joined by '+', then one key.
Result<MenuAccelerator> parse_accelerator(std::string_view text);

// Puts `item` into `menu` at `position` (0 .. size): fails for a wrong kind, a position out of
// range, a cycle (a submenu into itself or into one of its own descendants), or a menu deeper
// or heavier than the limits.
Result<void> insert_item(MenuNode& menu, std::size_t position, std::shared_ptr<MenuNode> item);
// Takes the item at `position` out of `menu`; the item itself.
Result<std::shared_ptr<MenuNode>> remove_item_at(MenuNode& menu, std::size_t position);
// Takes the first holding of `item` out of `menu`; fails when `menu` does not hold it.
Result<void> remove_item(MenuNode& menu, const MenuNode& item);

// True when `node` is `root` or lies somewhere below it.
bool contains(const MenuNode& root, const MenuNode& node);
// The node of that key at or below `root`.
MenuNode* find_key(MenuNode& root, std::uint64_t key);

// The tree a desktop renders for a menu.
MenuView view_of(const MenuNode& menu);

}  // namespace platform::plugins
