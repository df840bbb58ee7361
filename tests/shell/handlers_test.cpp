// The shell's handlers against a recording stand-in of the framework's desktop: what they ask
// of the framework, in which order, and how they stop.

#include "config/configuration.hpp"
#include "config/context.hpp"
#include "platform/desktop/window_plan.hpp"
#include "src/shell/plugins.hpp"
#include "src/shell/shell.hpp"
#include "tests/shell/recording_desktop.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell_test::ExitRequested;
using shell_test::RecordingDesktop;
using Ops = std::vector<std::string>;

// Built once from empty input and shared by every test in this file.
const platform::AgentContext& context() {
    static const platform::AgentContext built = agent::build_app_context({});
    return built;
}

// Each test gets its own recording desktop and an application over it, so the recorded ops start
// empty.
class Shell : public ::testing::Test {
  protected:
    // A built window's handlers hold the application, which holds the desktop.
    ~Shell() override { desktop_->windows.clear(); }

    std::shared_ptr<RecordingDesktop> desktop_ = std::make_shared<RecordingDesktop>();
    platform::AppHandle app_ =
        platform::AppHandle::with_desktop(desktop_, std::make_shared<platform::ManagedState>());

    // A window handle for the label on this application, whether or not the desktop has such a
    // window.
    platform::Window window(const std::string& label) const { return {app_, label}; }
};

TEST_F(Shell, SetupMakesTheTrayThenTheMainWindow) {
    ASSERT_TRUE(agent::setup_shell(app_, context()));
    // The order is fixed: both menu items, the menu listing show before quit, the tray, and only
    // then the main window.
    EXPECT_EQ(desktop_->ops,
              (Ops{"create_menu_item quit Quit", "create_menu_item show Show App",
                   "create_menu show,quit", "build_tray menu 1", "build_window main"}));

    ASSERT_EQ(desktop_->trays.size(), 1u);
    const auto& tray = desktop_->trays[0];
    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->width, 32u);
    EXPECT_EQ(tray.icon->height, 32u);
    const auto& icon = context().window_icon;
    // The tray icon is a 32x32 copy of the application's window icon bytes.
    EXPECT_EQ(tray.icon->rgba, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()));
    ASSERT_TRUE(tray.on_menu_event);
    ASSERT_TRUE(tray.on_host_gone);

    ASSERT_EQ(desktop_->windows.size(), 1u);
    const auto& main = desktop_->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, agent::production_url_text());
    EXPECT_EQ(main.title, "Quarvel Telemetry");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 850);
    ASSERT_TRUE(main.user_agent);
    // Besides the size, only the suffix of the User-Agent is fixed here.
    EXPECT_EQ(main.user_agent->size(), 143u);
    EXPECT_TRUE(main.user_agent->ends_with(" QVL-Desktop-Agent"));
    EXPECT_EQ(main.top_frame_scripts,
              std::vector<std::string>{std::string(agent::kDesktopFlagScript)});
    EXPECT_FALSE(main.opened_for);
    EXPECT_TRUE(main.offline_page);
    // The main window keeps its page's titles; only pop-ups sync them, but it does open pop-ups.
    EXPECT_FALSE(main.on_document_title);
    ASSERT_TRUE(main.on_new_window);

    // The handlers it installed are the shell's own.
    desktop_->ops.clear();
    tray.on_menu_event(app_, "show");
    EXPECT_EQ(desktop_->ops, (Ops{"show main", "focus main"}));
    desktop_->ops.clear();
    // A new window asked for from main becomes an auth pop-up, and building it is the only op
    // recorded.
    const auto answer = main.on_new_window({"https://app.quarvel.example/login", "main"});
    ASSERT_TRUE(answer.window_label);
    EXPECT_TRUE(answer.window_label->starts_with("auth-popup-"));
    EXPECT_EQ(desktop_->ops, Ops{"build_window " + *answer.window_label});
}

TEST_F(Shell, SetupReturnsTheFirstErrorAndGoesNoFurther) {
    struct Case {
        std::string failing;
        std::size_t ops;
    };
    // The counts include the failing op: the first menu item fails at op 1; the menu is op 3,
    // after two items; the tray is op 4; the window is op 5.
    for (const Case& c : {Case{"create_menu_item", 1}, Case{"create_menu", 3},
                          Case{"build_tray", 4}, Case{"build_window", 5}}) {
        auto desktop = std::make_shared<RecordingDesktop>();
        desktop->failing.insert(c.failing);
        const auto app =
            platform::AppHandle::with_desktop(desktop, std::make_shared<platform::ManagedState>());
        const auto done = agent::setup_shell(app, context());
        ASSERT_FALSE(done) << c.failing;
        EXPECT_EQ(done.error(), c.failing + " failed");
        EXPECT_EQ(desktop->ops.size(), c.ops) << c.failing;
    }
}

TEST_F(Shell, SetupWithoutAWindowEntryIsAFatalStop) {
    platform::AgentContext bare = agent::build_app_context({});
    bare.configuration.app.windows.clear();
    EXPECT_EXIT(static_cast<void>(agent::setup_shell(app_, bare)), ::testing::ExitedWithCode(101),
                "main window's configuration is missing");
}

TEST_F(Shell, SetupWithoutAWindowIconIsAFatalStop) {
    platform::AgentContext bare = agent::build_app_context({});
    bare.configuration.app.windows.clear();
    // With both the window entry and the icon missing, the message names the icon, so the icon is
    // checked first.
    bare.window_icon.rgba = {};
    EXPECT_EXIT(static_cast<void>(agent::setup_shell(app_, bare)), ::testing::ExitedWithCode(101),
                "the application's configuration has no window icon");
}

TEST_F(Shell, TrayMenuEvents) {
    struct Case {
        std::string id;
        bool main_exists;
        Ops ops;
    };
    // Only the exact id "show" acts, and only when the main window exists; case, a trailing blank
    // or another id do nothing.
    const std::vector<Case> cases = {
        {"show", true, {"show main", "focus main"}},
        {"show", false, {}},
        {"Show", true, {}},
        {"show ", true, {}},
        {"", true, {}},
        {"other", true, {}},
    };
    for (const auto& c : cases) {
        desktop_->ops.clear();
        desktop_->existing.clear();
        if (c.main_exists) desktop_->existing.insert("main");
        agent::handle_tray_menu(app_, c.id);
        EXPECT_EQ(desktop_->ops, c.ops) << "id '" << c.id << "'";
    }
}

TEST_F(Shell, QuitAsksForExitCodeZero) {
    desktop_->existing.insert("main");
    // The recording desktop throws ExitRequested on exit, so the handler never returns; quit asks
    // for 0 and records nothing else.
    try {
        agent::handle_tray_menu(app_, "quit");
        FAIL() << "quit returned";
    } catch (const ExitRequested& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    EXPECT_EQ(desktop_->ops, Ops{"exit 0"});
}

TEST_F(Shell, ShowAppThatFailsIsAFatalStop) {
    desktop_->existing.insert("main");
    for (const std::string failing : {"show", "focus"}) {
        desktop_->failing = {failing};
        // Either failing step stops the process with 101 and a message naming the step and the
        // desktop's error.
        EXPECT_EXIT(agent::handle_tray_menu(app_, "show"), ::testing::ExitedWithCode(101),
                    "cannot " + failing + " the main window: " + failing + " failed")
            << failing;
    }
}

TEST_F(Shell, CloseRequestsHideAndAreCancelled) {
    struct Case {
        std::string label;
        bool tray_shown;
        platform::WindowEventKind kind;
        Ops ops;
        bool prevented;
    };
    using K = platform::WindowEventKind;
    // Close requests are hidden and prevented for any label; every other kind of event is left
    // alone and not prevented.
    const std::vector<Case> cases = {
        {"main", true, K::close_requested, {"hide main"}, true},
        {"auth-popup-0", true, K::close_requested, {"hide auth-popup-0"}, true},
        // No host shows the tray icon: only a main window could come back; pop-ups still hide.
        {"auth-popup-3", false, K::close_requested, {"hide auth-popup-3"}, true},
        {"main", true, K::focused, {}, false},
        {"main", false, K::destroyed, {}, false},
        {"auth-popup-0", true, K::blurred, {}, false},
    };
    for (const auto& c : cases) {
        desktop_->ops.clear();
        desktop_->tray_shown = c.tray_shown;
        platform::WindowEvent event(c.kind);
        agent::hide_on_close_request(window(c.label), event);
        EXPECT_EQ(desktop_->ops, c.ops) << c.label;
        EXPECT_EQ(event.close_prevented(), c.prevented) << c.label;
    }
}

// With no tray icon to come back through or quit from, closing the main window quits.
TEST_F(Shell, WithoutATrayHostClosingTheMainWindowQuits) {
    // Without a tray host, the main window's close request exits with 0 instead of hiding.
    desktop_->tray_shown = false;
    platform::WindowEvent event(platform::WindowEventKind::close_requested);
    try {
        agent::hide_on_close_request(window("main"), event);
        FAIL() << "the close request returned";
    } catch (const ExitRequested& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    EXPECT_EQ(desktop_->ops, Ops{"exit 0"});
}

// With the tray icon's last host gone, only a hidden main window is brought back.
TEST_F(Shell, ALostTrayHostBringsBackAHiddenMainWindow) {
    struct Case {
        std::string what;
        bool exists, hidden;
        Ops ops;
    };
    // Only a main window that exists and is hidden is shown and focused.
    const std::vector<Case> cases = {
        {"hidden", true, true, {"show main", "focus main"}},
        {"shown", true, false, {}},
        {"missing", false, false, {}},
    };
    for (const auto& c : cases) {
        desktop_->ops.clear();
        desktop_->existing.clear();
        desktop_->hidden.clear();
        if (c.exists) desktop_->existing.insert("main");
        if (c.hidden) desktop_->hidden.insert("main");
        agent::show_main_window_without_tray_host(app_);
        EXPECT_EQ(desktop_->ops, c.ops) << c.what;
    }
}

TEST_F(Shell, AWindowThatCannotBeHiddenIsAFatalStop) {
    desktop_->failing = {"hide"};
    platform::WindowEvent event(platform::WindowEventKind::close_requested);
    // A failed hide stops the process with 101, naming the window and the error.
    EXPECT_EXIT(agent::hide_on_close_request(window("auth-popup-1"), event),
                ::testing::ExitedWithCode(101),
                "cannot hide the window `auth-popup-1`: hide failed");
}

TEST_F(Shell, PopUpsAreNumberedAndTakeOnlyWhatTheRequestGives) {
    platform::NewWindowRequest plain{"https://app.quarvel.example/login?x=1#f", "main"};
    platform::NewWindowRequest placed = plain;
    placed.x = 40;
    placed.y = 50;
    placed.width = 400;
    placed.height = 300;

    const auto first = agent::open_auth_popup(app_, plain);
    const auto second = agent::open_auth_popup(app_, placed);
    ASSERT_TRUE(first.window_label && second.window_label);
    // The counter may already have been used by earlier pop-ups, so the first number is read from
    // its label; the second must be one more.
    const auto n = std::stoull(first.window_label->substr(std::string("auth-popup-").size()));
    EXPECT_EQ(*first.window_label, "auth-popup-" + std::to_string(n));
    EXPECT_EQ(*second.window_label, "auth-popup-" + std::to_string(n + 1));

    ASSERT_EQ(desktop_->windows.size(), 2u);
    // Both pop-ups get the request's URL unchanged, fragment and query included.
    for (const auto& spec : desktop_->windows) {
        EXPECT_EQ(spec.url, plain.url);
        EXPECT_EQ(spec.title, "Authentication");
        EXPECT_TRUE(spec.resizable);
        EXPECT_TRUE(spec.decorations);
        ASSERT_TRUE(spec.opened_for);
        EXPECT_EQ(spec.opened_for->opener_webview, "main");
        EXPECT_TRUE(spec.on_document_title);
        // Nothing of the main window's: no User-Agent, no scripts, no pop-ups of its own.
        EXPECT_FALSE(spec.user_agent);
        EXPECT_TRUE(spec.top_frame_scripts.empty());
        EXPECT_FALSE(spec.on_new_window);
        EXPECT_FALSE(spec.offline_page);
    }
    // A request without position or size leaves the spec's defaults.
    const platform::WindowSpec defaults;
    EXPECT_FALSE(desktop_->windows[0].x);
    EXPECT_EQ(desktop_->windows[0].width, defaults.width);
    EXPECT_EQ(desktop_->windows[0].height, defaults.height);
    EXPECT_EQ(desktop_->windows[1].x, 40);
    EXPECT_EQ(desktop_->windows[1].y, 50);
    EXPECT_EQ(desktop_->windows[1].width, 400);
    EXPECT_EQ(desktop_->windows[1].height, 300);

    // The page's titles, each as it is; a failure to set one changes nothing.
    desktop_->ops.clear();
    const platform::Window popup(app_, *first.window_label);
    desktop_->windows[0].on_document_title(popup, "Sign in");
    desktop_->windows[0].on_document_title(popup, "");
    // Unlike the other failures here, a failed set_title is recorded and passed over; it does not
    // stop the process.
    desktop_->failing = {"set_title"};
    agent::sync_popup_title(popup, "Done");
    EXPECT_EQ(desktop_->ops, (Ops{"set_title " + *first.window_label + " Sign in",
                                  "set_title " + *first.window_label + " ",
                                  "set_title " + *first.window_label + " Done"}));
}

TEST_F(Shell, APopUpThatCannotBeBuiltIsAFatalStop) {
    desktop_->failing = {"build_window"};
    // The desktop's error appears quoted in the message.
    EXPECT_EXIT(agent::open_auth_popup(app_, {"https://app.quarvel.example/", "main"}),
                ::testing::ExitedWithCode(101),
                "failed to create auth popup window: \"build_window failed\"");
}

TEST(PluginList, StartupOrderThenTheCoreFacilities) {
    platform::TaskRuntime runtime(1);
    const auto plugins = agent::platform_plugins(context(), runtime);
    ASSERT_TRUE(plugins) << plugins.error();
    std::vector<std::string> names;
    for (const auto& plugin : *plugins) names.emplace_back(plugin->name());
    // The shell plugin comes first, then the core facilities in this fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"shell", "log", "dialog", "fs", "os", "process",
                                               "updater", "app", "path", "resources", "window",
                                               "webview", "image", "menu", "tray"}));
}

// Serves one command and records the thread it ran on.
class ThreadProbe final : public platform::Plugin {
  public:
    std::string_view name() const override { return "probe"; }
    // Any other command returns false, leaving the wrapper to answer it.
    bool handle(std::string_view command, platform::PageCall& call) override {
        if (command != "where") return false;
        ran_on = std::this_thread::get_id();
        platform::resolve(call, "here");
        return true;
    }
    // Atomic because it is written on a task thread and read on the test's thread.
    std::atomic<std::thread::id> ran_on{};
};

TEST(PluginList, TaskPluginsRunOffTheCallingThreadAndRejectUnknownCommands) {
    platform::TaskRuntime runtime(1);
    auto probe = std::make_unique<ThreadProbe>();
    ThreadProbe& inner = *probe;
    auto plugin = agent::on_tasks(std::move(probe), runtime);
    EXPECT_EQ(plugin->name(), "probe");
    auto [app, events] = test_support::make_recording_app();
    test_support::AnswerLog log;
    for (const char* command : {"where", "nothing"}) {
        platform::PageCall call{std::string("plugin:probe|") + command,
                                platform::PageArgs::from_json(platform::Json::object()), "main",
                                app, log.channel(command)};
        // Both calls are accepted at once, even the unknown one, since the work runs later on a
        // task; their answers arrive asynchronously.
        EXPECT_TRUE(plugin->handle(command, call));
    }
    // Waits for both answers, with a generous 60 seconds.
    ASSERT_TRUE(log.wait_settled(2, std::chrono::seconds(60)));
    EXPECT_NE(inner.ran_on.load(), std::this_thread::get_id());
    // A default id would mean the probe never ran.
    EXPECT_NE(inner.ran_on.load(), std::thread::id{});
    for (const auto& answer : log.answers()) {
        if (answer.call == "where") {
            EXPECT_TRUE(answer.resolved);
            EXPECT_EQ(answer.value, "here");
        } else {
            EXPECT_FALSE(answer.resolved);
            // The unknown command is rejected with the not-found text for its full name.
            EXPECT_EQ(answer.value, platform::command_not_found_text("plugin:probe|nothing"));
        }
    }
}

TEST(WindowSpecs, ContentAddressOfAnEntry) {
    platform::AgentConfig config = agent::build_agent_config();
    config.build.production_url =
        platform::url::parse_url("https://app.example/base/?desktop=1").value();
    struct Case {
        platform::WindowUrl url;
        std::string expected;
    };
    using Kind = platform::WindowUrl::Kind;
    // An app entry of "index.html", empty or "/" gives the production address itself, query kept;
    // another relative name replaces the last path segment and drops the query; a leading slash
    // replaces the whole path; external addresses are used unchanged.
    const std::vector<Case> cases = {
        {{Kind::app, "index.html"}, "https://app.example/base/?desktop=1"},
        {{Kind::app, ""}, "https://app.example/base/?desktop=1"},
        {{Kind::app, "/"}, "https://app.example/base/?desktop=1"},
        {{Kind::app, "settings.html"}, "https://app.example/base/settings.html"},
        {{Kind::app, "/about?x=1"}, "https://app.example/about?x=1"},
        {{Kind::external, "https://other.example/p"}, "https://other.example/p"},
    };
    for (const auto& c : cases) {
        platform::WindowEntry entry;
        entry.url = c.url;
        const auto spec = platform::desktop::window_spec_from_entry(entry, config);
        ASSERT_TRUE(spec) << c.url.value;
        EXPECT_EQ(spec->url, c.expected) << c.url.value;
    }
    platform::WindowEntry broken;
    broken.url = {Kind::external, "not a url"};
    // An external address that does not parse gives no spec.
    EXPECT_FALSE(platform::desktop::window_spec_from_entry(broken, config));
    // The configured entry keeps its title, size and label.
    const auto main = platform::desktop::window_spec_from_entry(
        agent::build_agent_config().app.windows.at(0), agent::build_agent_config());
    ASSERT_TRUE(main);
    EXPECT_EQ(main->url, agent::production_url_text());
    EXPECT_EQ(main->label, "main");
}

TEST(ManagedState, ATypeRegisteredTwiceIsAFatalStop) {
    platform::ManagedState state;
    // State is kept per type: int and long do not clash.
    state.manage(std::make_shared<int>(1));
    state.manage(std::make_shared<long>(2));  // another type is fine
    EXPECT_EQ(*state.try_get<int>(), 1);
    // A second int stops the process with 101.
    EXPECT_EXIT(state.manage(std::make_shared<int>(3)), ::testing::ExitedWithCode(101),
                "state managed twice");
}

}  // namespace
