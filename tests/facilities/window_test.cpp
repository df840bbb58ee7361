// The window and web view facilities against a stand-in desktop: which window a call is about,
// the answers' shapes, argument checks, and the actions handed to the desktop.

#include "platform/app/app_handle.hpp"
#include "platform/plugins/webview/webview_plugin.hpp"
#include "platform/plugins/window/window_plugin.hpp"
#include "tests/facilities/stand_in_desktop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using facilities_tests::StandInDesktop;
using facilities_tests::Answer;
using facilities_tests::call_plugin;
using platform::Json;

class Facilities : public ::testing::Test {
  protected:
    // Two windows are registered. main has every placement field, its size, scale factor 2, focus,
    // visibility, maximize and a dark theme set. The pop-up has only its title, is not resizable
    // and is always on top. Two monitors follow: "left" at 0,0 sized 1920 by 1080 with a 1920 by
    // 1040 work area and scale 1, and an unnamed one at 1920,0 sized 2560 by 1440 with scale 2.
    Facilities() : desktop_(std::make_shared<StandInDesktop>()) {
        platform::WindowState main;
        main.title = "Main";
        main.inner_x = 10, main.inner_y = 20, main.outer_x = 8, main.outer_y = 0;
        main.inner_width = 800, main.inner_height = 600, main.outer_width = 804,
        main.outer_height = 624;
        main.scale_factor = 2;
        main.focused = true, main.visible = true, main.maximized = true;
        main.theme = "dark";
        desktop_->windows["main"] = main;
        platform::WindowState popup;
        popup.title = "Pop-up";
        popup.resizable = false, popup.always_on_top = true;
        desktop_->windows["auth-popup-0"] = popup;
        desktop_->screens = {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
                             {std::nullopt, {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 2}};
    }

    // The caller defaults to auth-popup-0, so a command without a label is about the pop-up. Each
    // call builds a fresh AppHandle with new managed state, so no state carries between calls
    // through it.
    Answer call(platform::Plugin& plugin, std::string_view command, Json args = Json::object(),
                const std::string& caller = "auth-popup-0") {
        const auto app =
            platform::AppHandle::with_desktop(desktop_, std::make_shared<platform::ManagedState>());
        Answer answer = call_plugin(plugin, command, std::move(args), app, caller);
        // Exactly one answer is expected only of handled commands, since an unhandled one may
        // answer nothing.
        if (answer.handled) {
            EXPECT_EQ(answer.answers, 1u) << command;
        }
        return answer;
    }

    std::shared_ptr<StandInDesktop> desktop_;
    platform::plugins::WindowPlugin window_;
    platform::plugins::WebviewPlugin webview_;
};

TEST_F(Facilities, QueriesAnswerForTheNamedWindowOrTheCallersOwn) {
    struct Case {
        const char* command;
        Json args;
        Json expected;
    };
    const Json main = {{"label", "main"}};
    // Without a label the pop-up answers: its theme was never set and comes back null, and it is
    // not focused. get_all_windows lists every label in the desktop's sorted order, whatever label
    // is passed.
    const std::vector<Case> cases = {
        {"title", Json::object(), "Pop-up"},
        {"title", main, "Main"},
        {"inner_position", main, {{"x", 10}, {"y", 20}}},
        {"outer_position", main, {{"x", 8}, {"y", 0}}},
        {"inner_size", main, {{"width", 800}, {"height", 600}}},
        {"outer_size", main, {{"width", 804}, {"height", 624}}},
        {"scale_factor", main, 2.0},
        {"theme", main, "dark"},
        {"theme", Json::object(), nullptr},
        {"is_focused", main, true},
        {"is_focused", Json::object(), false},
        {"is_maximized", main, true},
        {"is_resizable", Json::object(), false},
        {"is_always_on_top", Json::object(), true},
        {"get_all_windows", main, Json::array({"auth-popup-0", "main"})},
        {"cursor_position", Json::object(), {{"x", 12.5}, {"y", 7.0}}},
    };
    for (const auto& c : cases) {
        const Answer a = call(window_, c.command, c.args);
        EXPECT_TRUE(a.handled && a.resolved) << c.command << " " << a.value;
        EXPECT_EQ(a.value, c.expected) << c.command << " " << c.args;
    }
}

TEST_F(Facilities, MonitorsInPhysicalPixelsAndThePointLookup) {
    // Each monitor comes back with position, size, name, scale factor and work area in nested
    // objects.
    const Answer all = call(window_, "available_monitors");
    ASSERT_TRUE(all.resolved);
    ASSERT_EQ(all.value.size(), 2u);
    EXPECT_EQ(all.value[0], Json::parse(R"({"position":{"x":0,"y":0},
        "size":{"width":1920,"height":1080},"name":"left","scale_factor":1.0,
        "work_area":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}}})"));
    // The second monitor was given no name, so its name is null.
    EXPECT_EQ(all.value[1]["name"], nullptr);
    // primary_monitor is the first screen. current_monitor is the caller's screen, which the
    // desktop puts on the last screen, hence scale 2.
    EXPECT_EQ(call(window_, "primary_monitor").value["name"], "left");
    EXPECT_EQ(call(window_, "current_monitor").value["scale_factor"], 2.0);
    struct Case {
        double x, y;
        Json name;  // null: no monitor at all
        bool found;
    };
    // Edges: the right and bottom edges belong to the next monitor or to none.
    for (const Case& c : {Case{0, 0, "left", true}, Case{1919.5, 1079, "left", true},
                          Case{1920, 0, nullptr, true}, Case{1919, 1080, nullptr, false},
                          Case{-1, 5, nullptr, false}, Case{4480, 10, nullptr, false}}) {
        // Containment is half-open. left spans x from 0 up to 1920 and y from 0 up to 1080, and
        // the second monitor spans x from 1920 up to 4480. So (1920, 0) lands on the unnamed
        // monitor, which is found with a null name. (1919, 1080) lies below left and to the left
        // of the second monitor, and (4480, 10) lies right of both.
        const Answer a = call(window_, "monitor_from_point", {{"x", c.x}, {"y", c.y}});
        ASSERT_TRUE(a.resolved) << c.x << "," << c.y;
        // found tells a null answer, meaning no monitor, apart from a monitor whose name is null.
        if (!c.found) {
            EXPECT_EQ(a.value, nullptr) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(a.value["name"], c.name) << c.x << "," << c.y;
        }
    }
}

TEST_F(Facilities, ActionsReachTheDesktopAndBadArgumentsDoNot) {
    struct Case {
        const char* command;
        Json args;
        std::optional<std::string> action;  // none: rejected
        const char* error_part = "";
    };
    // In the recorded lines the action kinds are numbered from maximize 0 through start_dragging
    // 7, and set_position's 30.0 is recorded as 30. Rejected cases name the offending argument: a
    // width of 0, a missing height, a string x, a numeric label or an unknown window.
    const std::vector<Case> cases = {
        {"maximize", Json::object(), "auth-popup-0 0 off 0,0"},
        {"unmaximize", {{"label", "main"}}, "main 1 off 0,0"},
        {"internal_toggle_maximize", Json::object(), "auth-popup-0 2 off 0,0"},
        {"minimize", Json::object(), "auth-popup-0 3 off 0,0"},
        {"set_fullscreen", {{"fullscreen", true}}, "auth-popup-0 4 on 0,0"},
        {"set_position", {{"x", -20}, {"y", 30.0}}, "auth-popup-0 5 off -20,30"},
        {"set_size", {{"width", 640}, {"height", 480}}, "auth-popup-0 6 off 640,480"},
        {"start_dragging", Json::object(), "auth-popup-0 7 off 0,0"},
        {"close", {{"label", "main"}}, "close main"},
        {"set_fullscreen", {{"fullscreen", "yes"}}, std::nullopt, "`fullscreen`"},
        {"set_fullscreen", Json::object(), std::nullopt, "`fullscreen`"},
        {"set_size", {{"width", 0}, {"height", 480}}, std::nullopt, "`width`"},
        {"set_size", {{"width", 10}}, std::nullopt, "`height`"},
        {"set_position", {{"x", "1"}, {"y", 2}}, std::nullopt, "`x`"},
        {"maximize", {{"label", 3}}, std::nullopt, "`label`"},
        {"close", {{"label", "gone"}}, std::nullopt, "no window labelled `gone`"},
    };
    for (const auto& c : cases) {
        // The log is cleared for each case so that each case sees only its own recorded actions.
        desktop_->actions.clear();
        const Answer a = call(window_, c.command, c.args);
        ASSERT_TRUE(a.handled) << c.command;
        if (c.action) {
            EXPECT_TRUE(a.resolved) << c.command << " " << a.value;
            EXPECT_EQ(a.value, nullptr);
            // A successful action answers null and hands exactly one action to the desktop.
            EXPECT_EQ(desktop_->actions, std::vector<std::string>{*c.action}) << c.command;
        } else {
            EXPECT_FALSE(a.resolved) << c.command << " " << c.args;
            // Only part of the message is checked, so the wording around the argument name may
            // change.
            EXPECT_NE(a.value.get<std::string>().find(c.error_part), std::string::npos) << a.value;
            // A rejected command, including the close of the unknown window "gone", leaves nothing
            // recorded on the desktop.
            EXPECT_TRUE(desktop_->actions.empty()) << c.command;
        }
    }
    // set_title and destroy are not window plugin commands, so handle reports them as unhandled.
    EXPECT_FALSE(call(window_, "set_title").handled);
    EXPECT_FALSE(call(window_, "destroy").handled);
}

TEST_F(Facilities, WebViewsByLabelOrTheCallersOwn) {
    // Web views are listed in the desktop's order, each with only its label and window label,
    // without bounds.
    EXPECT_EQ(call(webview_, "get_all_webviews").value,
              Json::parse(R"([{"label":"main","window_label":"main"},
                              {"label":"auth-popup-0","window_label":"auth-popup-0"}])"));
    // Without a label the caller's own web view answers, and auth-popup-0 sits at (0, 4).
    EXPECT_EQ(call(webview_, "webview_position").value, (Json{{"x", 0}, {"y", 4}}));
    EXPECT_EQ(call(webview_, "webview_size", {{"label", "main"}}).value,
              (Json{{"width", 800}, {"height", 600}}));
    const Answer unknown = call(webview_, "webview_size", {{"label", "gone"}});
    EXPECT_FALSE(unknown.resolved);
    // An unknown label is refused with a message quoting it.
    EXPECT_EQ(unknown.value, "no web view labelled `gone`");
    // The stand-in has no developer tools: the desktop's failure is the answer.
    EXPECT_FALSE(call(webview_, "internal_toggle_devtools").resolved);
    // reload is not a command of the web view plugin.
    EXPECT_FALSE(call(webview_, "reload").handled);
}

}  // namespace
