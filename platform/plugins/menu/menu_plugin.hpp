#pragma once
// The menu facility, "plugin:menu|<command>": menus and items a page creates, each a resource of
// its web view until resources|close, shown as context menus, window menu bars and page tray
// menus. Activations reach the creating web view only. See docs/plugins/menu.md.

#include "platform/plugin/plugin.hpp"
#include "platform/plugins/menu/menu_model.hpp"
#include "platform/plugins/resources/resources.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::plugins {

// The event a page receives when one of its items is activated.
inline constexpr std::string_view kMenuEvent = "menu-item-activated";

// Where the menus of pages are shown, for every place a menu of its creator; renders a changed
// menu again at each of its places, and takes a menu down when it ends. It reaches the desktop
// on the main thread only; its entries are kept under a lock, which no desktop call holds.
class MenuPlaces {
  public:
    explicit MenuPlaces(Desktop* desktop) : desktop_(desktop) {}

    // Shows `menu` at `place`, replacing what that place showed.
    Result<void> show(const MenuPlace& place, const std::shared_ptr<MenuNode>& menu,
                      std::string owner, std::optional<Point> at = std::nullopt);
    void take_down(const MenuPlace& place);
    // The menu ended: every place that shows it is cleared.
    void forget(const MenuNode* menu);
    // `node` changed: every place whose menu holds it renders again.
    void changed(const MenuNode& node);
    // An entry of the menu at `place` was activated.
    void activated(const MenuPlace& place, std::uint64_t key, std::optional<bool> checked);

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

  private:
    struct Entry {
        MenuPlace place;
        std::weak_ptr<MenuNode> menu;
        const MenuNode* shown = nullptr;
        std::string owner;
    };
    MenuActivate activation(const MenuPlace& place);

    Desktop* desktop_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::weak_ptr<MenuPlaces> self_;
    friend std::shared_ptr<MenuPlaces> menu_places(const AppHandle& app);
};

// The application's places, made on first use.
std::shared_ptr<MenuPlaces> menu_places(const AppHandle& app);

// A menu node as a resource of the web view that created it.
class MenuItemResource final : public PageResource {
  public:
    MenuItemResource(std::shared_ptr<MenuNode> n, std::shared_ptr<MenuPlaces> places)
        : node(std::move(n)), places_(std::move(places)) {}
    ~MenuItemResource() override;
    MenuItemResource(const MenuItemResource&) = delete;
    MenuItemResource& operator=(const MenuItemResource&) = delete;

    const std::shared_ptr<MenuNode> node;

  private:
    std::shared_ptr<MenuPlaces> places_;
};

// The caller's menu (not a submenu or item) of that rid, for the places that show one.
Result<std::shared_ptr<MenuNode>> caller_menu(const PageCall& call, std::uint64_t rid,
                                              std::string_view command);

class MenuPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "menu"; }
    Result<void> setup(const AppHandle& app) override;
    bool handle(std::string_view command, PageCall& call) override;

  private:
    std::uint64_t next_id_ = 0;  // for ids the page leaves out; calls come on the main thread
};

}  // namespace platform::plugins
