// Page menus: the model's structural rules, and the facility against a stand-in desktop (what a
// page owns, where its menus show, how changes and activations travel).

#include "platform/plugins/image/image_plugin.hpp"
#include "platform/plugins/menu/menu_model.hpp"
#include "platform/plugins/menu/menu_plugin.hpp"
#include "platform/plugins/resources/resources.hpp"
#include "platform/plugins/tray/tray_plugin.hpp"
#include "tests/facilities/stand_in_desktop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace {

using facilities_tests::Answer;
using facilities_tests::call_plugin;
using platform::Json;
using platform::MenuPlace;
using platform::MenuPlaceKind;
using namespace platform::plugins;

// Makes a lone node of the given kind and id that no menu holds yet.
std::shared_ptr<MenuNode> node(MenuKind kind, std::string id = "") {
    auto n = std::make_shared<MenuNode>();
    n->kind = kind;
    n->id = std::move(id);
    return n;
}

// A chain of `count` submenus, each inside the one before; the first.
std::shared_ptr<MenuNode> chain(std::size_t count, std::vector<std::shared_ptr<MenuNode>>& keep) {
    // Each new submenu goes into the last node in keep, so keep ends with the innermost one. The
    // vector owns every level, and the test below shows that a chain whose containers end no
    // longer holds its items.
    auto top = node(MenuKind::submenu);
    keep.push_back(top);
    for (std::size_t i = 1; i < count; ++i) {
        auto next = node(MenuKind::submenu);
        // A refused insert here is a failure of the caller's setup, not of the case being tested.
        EXPECT_TRUE(insert_item(*keep.back(), 0, next));
        keep.push_back(next);
    }
    return top;
}

// Each make returns the container and the item to insert. Nodes that must outlive make go into
// keep.
TEST(MenuModel, InsertRules) {
    struct Case {
        const char* what;
        // Makes the menu and the item to put into it at `position`.
        std::function<std::pair<std::shared_ptr<MenuNode>, std::shared_ptr<MenuNode>>(
            std::vector<std::shared_ptr<MenuNode>>&)>
            make;
        std::size_t position;
        const char* error;  // nullptr: accepted
    };
    // The cases show these rules. An insert at position 1 into an empty menu is out of range, so
    // the end is position 0. A chain of kMaxMenuDepth submenus fits under a menu, but one more
    // level is refused. Below the innermost node of a kMaxMenuDepth + 1 chain, even a plain item
    // is refused. Weight counts a node plus the weight of every holding, so 31 holdings of a
    // 64-item submenu give 1 + 31 × 65 = 2016 entries, which fits, and a 32nd gives 2081, over
    // 2048.
    const Case cases[] = {
        {"an item into a menu",
         [](auto&) {
             return std::pair{node(MenuKind::menu), node(MenuKind::normal)};
         },
         0, nullptr},
        {"into an item",
         [](auto&) {
             return std::pair{node(MenuKind::check), node(MenuKind::normal)};
         },
         0, "a check item holds no items"},
        {"a menu as an item",
         [](auto&) {
             return std::pair{node(MenuKind::menu), node(MenuKind::menu)};
         },
         0, "a menu cannot be an item; use a submenu"},
        {"past the end",
         [](auto&) {
             return std::pair{node(MenuKind::menu), node(MenuKind::normal)};
         },
         1, "position 1 is out of range (the menu has 0 items)"},
        {"a submenu into itself",
         [](auto&) {
             auto s = node(MenuKind::submenu);
             return std::pair{s, s};
         },
         0, "a submenu cannot hold itself"},
        {"a submenu into its own grandchild",
         [](auto& keep) {
             // The chain runs top → second → third. Putting top into third would close a cycle two
             // levels down.
             auto top = chain(3, keep);
             return std::pair{keep.back(), top};
         },
         0, "a submenu cannot hold itself"},
        {"a chain as deep as allowed",
         [](auto& keep) {
             auto top = chain(kMaxMenuDepth, keep);
             return std::pair{node(MenuKind::menu), top};
         },
         0, nullptr},
        {"one level deeper than allowed",
         [](auto& keep) {
             auto top = chain(kMaxMenuDepth + 1, keep);
             return std::pair{node(MenuKind::menu), top};
         },
         0, "menus nest at most 16 deep"},
        {"too deep below the menu it goes into",
         [](auto& keep) {
             chain(kMaxMenuDepth + 1, keep);
             return std::pair{keep.back(), node(MenuKind::normal)};
         },
         0, "menus nest at most 16 deep"},
        {"a shared submenu that would show too many entries",
         [](auto& keep) {
             // A 32nd holding of a submenu of 64 items would show 2081 entries.
             auto wide = node(MenuKind::submenu);
             for (int i = 0; i < 64; ++i)
                 EXPECT_TRUE(insert_item(*wide, 0, node(MenuKind::normal)));
             auto menu = node(MenuKind::menu);
             // The same submenu can be held many times over; each holding adds its full weight.
             for (int i = 0; i < 31; ++i) EXPECT_TRUE(insert_item(*menu, 0, wide));
             keep.push_back(menu);
             return std::pair{menu, wide};
         },
         0, "a menu holds at most 2048 entries"},
    };
    // Each case gets its own keep, so nodes from one case never reach another. Errors are compared
    // in full.
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<MenuNode>> keep;
        auto [menu, item] = c.make(keep);
        auto put = insert_item(*menu, c.position, item);
        if (c.error) {
            ASSERT_FALSE(put) << c.what;
            EXPECT_EQ(put.error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(put) << c.what << ": " << put.error();
        }
    }
}

// Here wide weighs 1 + 1000 = 1001, so holding it twice gives 1 + 2 × 1001 = 2003. A third holding
// would be 3004, over the 2048 limit.
TEST(MenuModel, WeightsAndParentsFollowRemovalsAndEnds) {
    auto menu = node(MenuKind::menu);
    auto wide = node(MenuKind::submenu);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(insert_item(*wide, 0, node(MenuKind::normal)));
    ASSERT_TRUE(insert_item(*menu, 0, wide));
    ASSERT_TRUE(insert_item(*menu, 1, wide));
    EXPECT_EQ(menu->weight, 1 + 2 * 1001u);
    EXPECT_FALSE(insert_item(*menu, 0, wide)) << "a third holding shows too many";
    // Removing the first holding drops the menu back to 1 + 1001 = 1002, so the insert after it
    // fits again.
    ASSERT_TRUE(remove_item_at(*menu, 0));
    EXPECT_TRUE(insert_item(*menu, 0, wide)) << "a removal gives its weight back";
    ASSERT_TRUE(remove_item(*menu, *wide));
    // The parents of wide record each holding separately. Two holdings minus one removal leaves
    // one.
    EXPECT_EQ(wide->parents.size(), 1u);
    EXPECT_EQ(remove_item(*wide, *menu).error(), "the item is not in this menu");
    // For removal, position 1000 in a 1000-item menu is out of range. For insertion, the count
    // itself is the end position.
    EXPECT_EQ(remove_item_at(*wide, 1000).error(),
              "position 1000 is out of range (the menu has 1000 items)");

    // A container that ends leaves its items free to go anywhere.
    auto item = node(MenuKind::submenu);
    {
        // The item sits at the depth limit under a kMaxMenuDepth chain, so it takes no child. When
        // keep goes out of scope, the chain ends.
        std::vector<std::shared_ptr<MenuNode>> keep;
        chain(kMaxMenuDepth, keep);
        ASSERT_TRUE(insert_item(*keep.back(), 0, item));
        EXPECT_FALSE(insert_item(*item, 0, node(MenuKind::normal)));
    }
    // With its container gone, the item has no parents, and the depth limit no longer applies to
    // it.
    EXPECT_TRUE(item->parents.empty());
    EXPECT_TRUE(insert_item(*item, 0, node(MenuKind::normal)));
}

// Modifiers match in any case, and CmdOrCtrl sets ctrl here. Keys are normalised: letters to lower
// case, "enter" to "Return", a trailing "+" to "plus", "Space" to "space". The refused texts are
// an empty string, an unknown modifier, a missing key, F25 and a two-letter key, and every refusal
// starts with "invalid accelerator".
TEST(MenuModel, Accelerators) {
    struct Case {
        const char* text;
        const char* key;  // nullptr: refused
        bool ctrl, shift, alt, super;
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", "s", true, true, false, false},
        {"CmdOrCtrl+F5", "F5", true, false, false, false},
        {"alt+enter", "Return", false, false, true, false},
        {"Ctrl++", "plus", true, false, false, false},
        {"Super+Space", "space", false, false, false, true},
        {"Q", "q", false, false, false, false},
        {"", nullptr, false, false, false, false},
        {"Hyper+Q", nullptr, false, false, false, false},
        {"Ctrl+", nullptr, false, false, false, false},
        {"Ctrl+F25", nullptr, false, false, false, false},
        {"Ctrl+AB", nullptr, false, false, false, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        if (!c.key) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_TRUE(parsed.error().starts_with("invalid accelerator")) << parsed.error();
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->key, c.key) << c.text;
        EXPECT_EQ((std::array{parsed->ctrl, parsed->shift, parsed->alt, parsed->super}),
                  (std::array{c.ctrl, c.shift, c.alt, c.super}))
            << c.text;
    }
}

// An item kind found only on macOS gets a different error from an unknown name. The view carries
// kinds, the checked state and each item's key. Predefined copy maps to a desktop action with the
// text "Copy", while quit maps to none.
TEST(MenuModel, PredefinedKindsAndTheRenderedTree) {
    EXPECT_EQ(make_predefined("services").error(),
              "the predefined item `services` exists on macOS only");
    EXPECT_EQ(make_predefined("bogus").error(), "unknown predefined item `bogus`");
    auto menu = node(MenuKind::menu);
    auto sub = node(MenuKind::submenu);
    auto check = node(MenuKind::check);
    check->checked = true;
    ASSERT_TRUE(insert_item(*sub, 0, check));
    ASSERT_TRUE(insert_item(*sub, 1, *make_predefined("separator")));
    ASSERT_TRUE(insert_item(*menu, 0, sub));
    ASSERT_TRUE(insert_item(*menu, 1, *make_predefined("copy")));
    ASSERT_TRUE(insert_item(*menu, 2, *make_predefined("quit")));
    const auto view = view_of(*menu);
    ASSERT_EQ(view.items.size(), 3u);
    EXPECT_EQ(view.items[0].kind, platform::MenuEntryKind::submenu);
    ASSERT_EQ(view.items[0].items.size(), 2u);
    EXPECT_EQ(view.items[0].items[0].kind, platform::MenuEntryKind::check);
    EXPECT_TRUE(view.items[0].items[0].checked);
    EXPECT_EQ(view.items[0].items[0].key, check->key);
    EXPECT_EQ(view.items[0].items[1].kind, platform::MenuEntryKind::separator);
    EXPECT_EQ(view.items[1].action, platform::MenuAction::copy);
    EXPECT_EQ(view.items[1].text, "Copy");
    EXPECT_EQ(view.items[2].action, platform::MenuAction::none) << "quit is the page's to handle";
}

// The facility ------------------------------------------------------------------------------

class Menus : public ::testing::Test {
  protected:
    // Both labels are registered as windows, so place and popup checks can find them. The result
    // of setup is dropped.
    Menus() {
        desktop_->windows["main"] = {};
        desktop_->windows["auth-popup-0"] = {};
        static_cast<void>(menus_.setup(app_));
    }

    // Unlike the image fixture, this returns an empty Answer without reporting the answer count.
    // The resolved checks in value and error then fail.
    Answer call(platform::Plugin& plugin, std::string_view command, Json args,
                const std::string& webview = "main") {
        Answer answer = call_plugin(plugin, command, std::move(args), app_, webview);
        EXPECT_TRUE(answer.handled) << command;
        return answer.answers == 1 ? answer : Answer{};
    }
    Json value(std::string_view command, Json args, const std::string& webview = "main") {
        const Answer a = call(menus_, command, std::move(args), webview);
        EXPECT_TRUE(a.resolved) << command << ": " << a.value;
        return a.value;
    }
    // A string error is returned as it is. Any other value is dumped so it can still be compared
    // and printed.
    std::string error(std::string_view command, Json args, const std::string& webview = "main") {
        const Answer a = call(menus_, command, std::move(args), webview);
        EXPECT_FALSE(a.resolved) << command << ": " << a.value;
        return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    }
    // The menu {"a": normal, "c": check, "s": submenu [ "deep" ]} of the web view.
    Json sample(const std::string& webview = "main") {
        return value("new",
                     {{"items", Json::array({{{"id", "a"}, {"text", "A"}},
                                             {{"kind", "check"}, {"id", "c"}, {"text", "C"}},
                                             {{"kind", "submenu"},
                                              {"id", "s"},
                                              {"text", "S"},
                                              {"items", Json::array({{{"id", "deep"}}})}}})}},
                     webview);
    }
    // Looks up a direct item of the menu by its id and returns that item's own rid.
    std::uint64_t rid_of(const Json& menu, const std::string& id) {
        return value("get", {{"rid", menu["rid"]}, {"id", id}})["rid"].get<std::uint64_t>();
    }

    std::shared_ptr<facilities_tests::StandInDesktop> desktop_ =
        std::make_shared<facilities_tests::StandInDesktop>();
    platform::AppHandle app_ =
        platform::AppHandle::with_desktop(desktop_, std::make_shared<platform::ManagedState>());
    MenuPlugin menus_;
    TrayPlugin trays_;
    ImagePlugin images_{nullptr};
};

// items lists only the top level. A submenu's items are read through the submenu's own rid, and a
// check item starts unchecked.
TEST_F(Menus, NewDescribesItsItemsAndEachIsAResourceOfTheCaller) {
    const Json menu = sample();
    const Json items = value("items", {{"rid", menu["rid"]}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]["kind"], "check");
    EXPECT_EQ(items[1]["checked"], false);
    EXPECT_EQ(items[2]["kind"], "submenu");
    const Json deep = value("items", {{"rid", items[2]["rid"]}});
    EXPECT_EQ(deep[0]["id"], "deep");
    EXPECT_EQ(value("text", {{"rid", items[0]["rid"]}}), "A");

    // Another web view reaches none of it, not even as an item of its own menu.
    const Json other = value("new", Json::object(), "auth-popup-0");
    // Each command is sent as auth-popup-0, including an append of main's item into the popup's
    // own menu. Each must give exactly the unknown-id error.
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"items", {{"rid", menu["rid"]}}},
             {"set_text", {{"rid", items[0]["rid"]}, {"text", "x"}}},
             {"append", {{"rid", other["rid"]}, {"items", Json::array({items[0]["rid"]})}}},
             {"popup", {{"rid", menu["rid"]}}}}) {
        EXPECT_EQ(error(command, args, "auth-popup-0"), "resource id not found") << command;
    }
    // The refused set_text left main's item unchanged.
    EXPECT_EQ(value("text", {{"rid", items[0]["rid"]}}), "A");
}

// Argument errors name their path, as in items[0].checked. The text limit is kMaxMenuText bytes,
// which the message gives as 1024. A popup point needs both x and y, and one off every screen is
// refused.
TEST_F(Menus, BadInputIsRefusedAndAFailedAppendChangesNothing) {
    const Json menu = sample();
    const auto a = rid_of(menu, "a");
    const auto s = rid_of(menu, "s");
    EXPECT_EQ(error("new", {{"kind", "window"}}),
              "invalid args `kind` for command `plugin:menu|new`: expected menu, submenu, "
              "normal, check, icon or predefined");
    EXPECT_EQ(error("new", {{"items", Json::array({{{"checked", true}}})}}),
              "invalid args `items[0].checked` for command `plugin:menu|new`: only a check item");
    EXPECT_EQ(error("new", {{"text", std::string(kMaxMenuText + 1, 'x')}, {"kind", "normal"}}),
              "invalid args `text` for command `plugin:menu|new`: longer than 1024 bytes");
    EXPECT_EQ(error("new", {{"predefined", "hide_others"}}),
              "the predefined item `hide_others` exists on macOS only");
    EXPECT_EQ(error("set_checked", {{"rid", a}, {"checked", true}}),
              "`set_checked` does not apply to a normal item");
    EXPECT_EQ(error("append", {{"rid", a}, {"items", Json::array({s})}}),
              "`append` does not apply to a normal item");
    EXPECT_EQ(error("set_as_window_menu", {{"rid", s}}),
              "`set_as_window_menu` takes a menu, not a submenu item");
    EXPECT_EQ(error("popup", {{"rid", menu["rid"]}, {"window", "nope"}}),
              "no window labelled `nope`");
    EXPECT_EQ(error("popup", {{"rid", menu["rid"]}, {"at", {{"x", 1}}}}),
              "invalid args `at` for command `plugin:menu|popup`: expected {\"x\": number, "
              "\"y\": number}");
    EXPECT_EQ(error("popup", {{"rid", menu["rid"]}, {"at", {{"x", 1e300}, {"y", 0}}}}),
              "invalid args `at` for command `plugin:menu|popup`: the position is off every "
              "screen");
    EXPECT_EQ(error("set_as_help_menu_for_nsapp", {{"rid", menu["rid"]}}),
              "`set_as_help_menu_for_nsapp` is available on macOS only");

    // The append adds a new item, then a, then s into itself. The third entry fails, and the menu
    // and the resource count must show nothing of the first two.
    const auto before = resource_table(app_)->size();
    EXPECT_EQ(error("append", {{"rid", s}, {"items", Json::array({{{"id", "new"}}, a, s})}}),
              "a submenu cannot hold itself");
    EXPECT_EQ(value("items", {{"rid", s}}).size(), 1u) << "nothing of a failed append stays";
    EXPECT_EQ(resource_table(app_)->size(), before) << "and its new items are no resources";
}

// A string, a number, null and even an array of item descriptions are all refused as a whole, and
// none of them makes a resource.
TEST_F(Menus, ABodyThatIsNoObjectMakesNoMenu) {
    const auto before = resource_table(app_)->size();
    for (const Json& body : {Json("s"), Json(123), Json(nullptr), Json::array({{{"id", "m"}}})}) {
        EXPECT_EQ(error("new", body),
                  "invalid args `args` for command `plugin:menu|new`: expected an object")
            << body;
    }
    EXPECT_EQ(resource_table(app_)->size(), before);
}

// A description of submenus `levels` deep below the menu, whose innermost item is `inner`.
Json nested_description(std::size_t levels, Json inner) {
    // With levels 1 the inner item goes straight into items. Each further level wraps it in one
    // submenu, so levels 3 gives items [S [S [inner]]].
    Json spec = std::move(inner);
    for (std::size_t i = 1; i < levels; ++i) {
        spec = Json{{"kind", "submenu"}, {"text", "S"}, {"items", Json::array({std::move(spec)})}};
    }
    return Json{{"items", Json::array({std::move(spec)})}};
}

// kMaxMenuDepth levels are accepted and one more is refused. At 60 levels, a checked normal item
// at the bottom would be an error, but the depth error is reported instead. An append 40 levels
// deep is refused and leaves the menu at its three items.
TEST_F(Menus, ADescriptionTooDeepIsRefusedBeforeItsDeeperLevelsAreRead) {
    const Json leaf = {{"text", "Leaf"}};
    EXPECT_TRUE(value("new", nested_description(kMaxMenuDepth, leaf))["rid"].is_number());
    EXPECT_EQ(error("new", nested_description(kMaxMenuDepth + 1, leaf)),
              "menus nest at most 16 deep");
    // A fault far below the limit is never reached: the depth refuses the description first.
    EXPECT_EQ(error("new", nested_description(60, {{"kind", "normal"}, {"checked", true}})),
              "menus nest at most 16 deep");
    const Json menu = sample();
    EXPECT_EQ(
        error("append", {{"rid", menu["rid"]}, {"items", nested_description(40, leaf)["items"]}}),
        "menus nest at most 16 deep");
    EXPECT_EQ(value("items", {{"rid", menu["rid"]}}).size(), 3u);
}

// The same menu shows in two places, the main window's bar and tray t, so the desktop holds two
// shown menus.
TEST_F(Menus, ChangesRenderAgainWhereTheMenuShows) {
    const Json menu = sample();
    const auto deep = value("items", {{"rid", rid_of(menu, "s")}})[0]["rid"];
    ASSERT_TRUE(value("set_as_window_menu", {{"rid", menu["rid"]}}).is_null());
    const Json tray = call(trays_, "new", {{"id", "t"}, {"menu", menu["rid"]}}).value;
    ASSERT_EQ(desktop_->menus.size(), 2u);
    desktop_->menu_log.clear();

    // One change to an item two levels down re-renders every place the menu shows, first the
    // window bar and then the tray.
    value("set_text", {{"rid", deep}, {"text", "Deeper"}});
    EXPECT_EQ(desktop_->menu_log,
              (std::vector<std::string>{"refresh window_bar main", "refresh tray t"}));
    for (const auto& shown : desktop_->menus) {
        EXPECT_EQ(shown.view.items[2].items[0].text, "Deeper");
    }
    // A menu not shown anywhere renders nowhere.
    const Json elsewhere = sample();
    desktop_->menu_log.clear();
    value("set_text", {{"rid", rid_of(elsewhere, "a")}, {"text", "x"}});
    EXPECT_TRUE(desktop_->menu_log.empty());

    // The tray's end takes its menu down; closing the menu takes down the rest.
    call(trays_, "remove_by_id", {{"id", "t"}});
    EXPECT_EQ(desktop_->menu_log.back(), "clear tray t");
    ASSERT_TRUE(resource_table(app_)->close("main", menu["rid"].get<std::uint64_t>()));
    EXPECT_TRUE(desktop_->menus.empty());
    EXPECT_EQ(desktop_->menu_log.back(), "clear window_bar main");
    EXPECT_TRUE(tray.is_object());
}

// The menu belongs to auth-popup-0 and shows in the app bar. Activations use the keys of the
// rendered view.
TEST_F(Menus, ActivationsReachTheCreatorOnlyAndCheckItemsKeepTheirState) {
    const Json menu = sample("auth-popup-0");
    ASSERT_TRUE(value("set_as_app_menu", {{"rid", menu["rid"]}}, "auth-popup-0").is_null());
    ASSERT_EQ(desktop_->menus.size(), 1u);
    const auto shown = desktop_->menus[0];
    EXPECT_EQ(shown.place.kind, MenuPlaceKind::app_bar);
    const auto check_key = shown.view.items[1].key;
    desktop_->menu_log.clear();

    // A click that checks the item emits one menu event to the creating web view only, with the
    // item's id, rid and new state. The model is updated, and the app bar is rendered again.
    shown.on_activate(check_key, true);
    ASSERT_EQ(desktop_->emitted.size(), 1u);
    EXPECT_EQ(desktop_->emitted[0].window, "auth-popup-0");
    EXPECT_EQ(desktop_->emitted[0].event, kMenuEvent);
    const auto c = value("get", {{"rid", menu["rid"]}, {"id", "c"}}, "auth-popup-0");
    EXPECT_EQ(desktop_->emitted[0].payload,
              (Json{{"id", "c"}, {"rid", c["rid"]}, {"checked", true}}));
    EXPECT_EQ(c["checked"], true) << "the model follows the click";
    EXPECT_EQ(desktop_->menu_log, (std::vector<std::string>{"refresh app_bar"}));
    EXPECT_TRUE(desktop_->menus[0].view.items[1].checked);

    // A key no longer in the menu is nothing; a closed web view's menus all go.
    const auto a_key = shown.view.items[0].key;
    // Removing item a at position 0 makes its key unknown, so activating it emits nothing.
    value("remove_at", {{"rid", menu["rid"]}, {"position", 0}}, "auth-popup-0");
    shown.on_activate(a_key, std::nullopt);
    EXPECT_EQ(desktop_->emitted.size(), 1u);
    // Closing every resource of the web view clears its shown menus. The copied callback can still
    // be called afterwards, but it emits nothing.
    resource_table(app_)->close_all("auth-popup-0");
    EXPECT_TRUE(desktop_->menus.empty());
    shown.on_activate(check_key, false);
    EXPECT_EQ(desktop_->emitted.size(), 1u);
}

// A tray takes only a top-level menu of the calling web view. Another view's menu counts as
// unknown, and with a submenu the new tray is not made at all.
TEST_F(Menus, TrayMenusAreTheCallersMenus) {
    const Json mine = sample();
    const Json theirs = sample("auth-popup-0");
    const Json tray = call(trays_, "new", {{"id", "t"}}).value;
    EXPECT_EQ(call(trays_, "set_menu", {{"rid", tray["rid"]}, {"menu", theirs["rid"]}}).value,
              "resource id not found");
    EXPECT_EQ(call(trays_, "new", {{"id", "u"}, {"menu", rid_of(mine, "s")}}).value,
              "`set_menu` takes a menu, not a submenu item");
    EXPECT_FALSE(desktop_->trays.contains("u")) << "a tray whose menu fails is not made";
    EXPECT_TRUE(call(trays_, "set_menu", {{"rid", tray["rid"]}, {"menu", mine["rid"]}}).resolved);
    ASSERT_EQ(desktop_->menus.size(), 1u);
    EXPECT_EQ(desktop_->menus[0].place.target, "t");
    EXPECT_EQ(desktop_->menus[0].place.window, "main");
    // A null menu takes the tray's menu down.
    EXPECT_TRUE(call(trays_, "set_menu", {{"rid", tray["rid"]}, {"menu", nullptr}}).resolved);
    EXPECT_TRUE(desktop_->menus.empty());
}

TEST_F(Menus, DefaultMenuAndPopups) {
    // The default menu has four top-level items, and the fourth item of the second one is the
    // predefined cut.
    const Json menu = value("create_default", Json::object());
    const Json items = value("items", {{"rid", menu["rid"]}});
    ASSERT_EQ(items.size(), 4u);
    const Json edit = value("items", {{"rid", items[1]["rid"]}});
    EXPECT_EQ(edit[3]["predefined"], "cut");
    // A menu with no items cannot pop up.
    EXPECT_EQ(error("popup", {{"rid", value("new", Json::object())["rid"]}}),
              "the menu has no items");
    // A popup at a point shows on the main window; the desktop logs the place as "show popup main
    // at".
    EXPECT_TRUE(value("popup", {{"rid", menu["rid"]}, {"at", {{"x", 3}, {"y", 4}}}}).is_null());
    EXPECT_EQ(desktop_->menu_log.back(), "show popup main at");
}

}  // namespace
