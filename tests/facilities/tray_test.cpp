// The tray facility against a stand-in desktop: a tray belongs to the web view that made it,
// its state reaches the desktop whole, and it leaves the desktop however it ends.

#include "platform/plugins/image/image_plugin.hpp"
#include "platform/plugins/resources/resources.hpp"
#include "platform/plugins/tray/tray_plugin.hpp"
#include "tests/facilities/stand_in_desktop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using facilities_tests::Answer;
using facilities_tests::call_plugin;
using platform::Json;

class Trays : public ::testing::Test {
  protected:
    // Every command must be handled. A call that answered zero or several times comes back as an
    // empty Answer, so resolved reads false and value reads null.
    Answer call(platform::Plugin& plugin, std::string_view command, Json args,
                const std::string& webview = "main") {
        Answer answer = call_plugin(plugin, command, std::move(args), app_, webview);
        EXPECT_TRUE(answer.handled) << command;
        return answer.answers == 1 ? answer : Answer{};
    }

    // desktop_ is declared before app_ so that it is built first, because app_'s initializer hands
    // it to the AppHandle.
    std::shared_ptr<facilities_tests::StandInDesktop> desktop_ =
        std::make_shared<facilities_tests::StandInDesktop>();
    platform::AppHandle app_ =
        platform::AppHandle::with_desktop(desktop_, std::make_shared<platform::ManagedState>());
    platform::plugins::TrayPlugin tray_;
    platform::plugins::ImagePlugin images_{nullptr};
};

TEST_F(Trays, StateReachesTheDesktopAndOnlyTheOwnerChangesIt) {
    // A one-pixel RGBA image made by the image plugin; its answer value is what the tray takes as
    // its icon.
    const Answer icon =
        call(images_, "new", {{"rgba", Json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
    const Answer made = call(tray_, "new", {{"id", "t"}, {"icon", icon.value}, {"title", "T"}});
    ASSERT_TRUE(made.resolved) << made.value;
    ASSERT_TRUE(desktop_->trays.contains("t"));
    EXPECT_EQ(desktop_->trays["t"].title, "T");
    // The icon's pixels reach the desktop's tray state unchanged.
    EXPECT_EQ(desktop_->trays["t"].icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Later commands name the tray by this rid, not by its id.
    const Json rid = made.value["rid"];

    EXPECT_TRUE(call(tray_, "set_visible", {{"rid", rid}, {"visible", false}}).resolved);
    EXPECT_TRUE(call(tray_, "set_tooltip", {{"rid", rid}, {"tooltip", "tip"}}).resolved);
    EXPECT_FALSE(desktop_->trays["t"].visible);
    EXPECT_EQ(desktop_->trays["t"].tooltip, "tip");
    EXPECT_EQ(desktop_->trays["t"].title, "T") << "a change keeps the rest of the state";

    // Another web view sees nothing of it and cannot take its id.
    EXPECT_EQ(call(tray_, "get_by_id", {{"id", "t"}}, "auth-popup-0").value, nullptr);
    EXPECT_FALSE(call(tray_, "remove_by_id", {{"id", "t"}}, "auth-popup-0").resolved);
    EXPECT_FALSE(call(tray_, "set_title", {{"rid", rid}, {"title", "x"}}, "auth-popup-0").resolved);
    // Creating a tray with an id the main web view already holds is refused as well.
    EXPECT_FALSE(call(tray_, "new", {{"id", "t"}}, "auth-popup-0").resolved);
    EXPECT_EQ(desktop_->trays["t"].title, "T");
    EXPECT_TRUE(desktop_->trays.contains("t"));

    // An icon of another web view is not the caller's to use.
    const Answer foreign =
        call(images_, "new", {{"rgba", Json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}},
             "auth-popup-0");
    // The icon resource belongs to auth-popup-0, so from main its rid is not found.
    EXPECT_EQ(call(tray_, "set_icon", {{"rid", rid}, {"icon", foreign.value}}).value,
              "resource id not found");
    // visible must be a boolean, so the text "no" is rejected.
    EXPECT_FALSE(call(tray_, "set_visible", {{"rid", rid}, {"visible", "no"}}).resolved);
}

TEST_F(Trays, ABodyThatIsNoObjectMakesNoTray) {
    // Strings, numbers, null and even an array holding an object are all refused with the same
    // message, which names `args` and the full command.
    for (const Json& body : {Json("s"), Json(123), Json(nullptr), Json::array({{{"id", "t"}}})}) {
        const Answer refused = call(tray_, "new", body);
        EXPECT_FALSE(refused.resolved) << body;
        EXPECT_EQ(refused.value, Json("invalid args `args` for command `plugin:tray|new`: "
                                      "expected an object"))
            << body;
    }
    EXPECT_TRUE(desktop_->trays.empty());
}

TEST_F(Trays, ATrayLeavesTheDesktopHoweverItEnds) {
    const Json a = call(tray_, "new", {{"id", "a"}}).value["rid"];
    const Json b = call(tray_, "new", {{"id", "b"}}, "auth-popup-0").value["rid"];
    const Answer unnamed = call(tray_, "new", Json::object());
    ASSERT_TRUE(unnamed.resolved);
    // A tray made without an id gets a generated one, here "page-tray-1", even though it is the
    // third tray made.
    EXPECT_EQ(unnamed.value["id"], "page-tray-1");
    EXPECT_EQ(desktop_->trays.size(), 3u);

    EXPECT_TRUE(call(tray_, "remove_by_id", {{"id", "a"}}).resolved);
    EXPECT_FALSE(desktop_->trays.contains("a"));
    EXPECT_EQ(call(tray_, "get_by_id", {{"id", "a"}}).value, nullptr);
    // Removing a tray frees its id, so a new tray may take "a" again.
    EXPECT_TRUE(call(tray_, "new", {{"id", "a"}}).resolved) << "the id is free again";

    // Closing every resource of auth-popup-0 in the app's resource table removes its tray from the
    // desktop as well, with no remove_by_id.
    platform::plugins::resource_table(app_)->close_all("auth-popup-0");  // its web view is gone
    EXPECT_FALSE(desktop_->trays.contains("b"));
    // b is kept only to show that the tray existed; the cast marks it as used.
    static_cast<void>(b);
    EXPECT_TRUE(call(tray_, "new", {{"id", "b"}}).resolved);
}

}  // namespace
