// The app facility, the os facts, the dialogs over a scripted facility, and the start-up list.
#include "config/context.hpp"
#include "platform/plugins/app/app_plugin.hpp"
#include "platform/plugins/dialog/dialog_plugin.hpp"
#include "platform/plugins/os/os_plugin.hpp"
#include "platform/plugins/startup/agent_settings.hpp"
#include "platform/plugins/startup/startup.hpp"
#include "tests/plugins/call_rig.hpp"
#include "tests/support/scripted_dialogs.hpp"

#include <sys/utsname.h>

namespace plugin_tests {
namespace {

using platform::Json;

TEST(AppFacility, AnswersTheContextsFactsAndKeepsListenersPerWebView) {
    const auto context = agent::build_app_context(agent::PageAssets{});
    platform::plugins::AppPlugin plugin(platform::plugins::app_info(context));
    CallRig rig;
    EXPECT_EQ(rig.call(plugin, "name")->value, Json("QVL Telemetry Agent"));
    EXPECT_EQ(rig.call(plugin, "version")->value, Json("0.1.0"));
    EXPECT_EQ(rig.call(plugin, "identifier")->value, Json(context.configuration.identifier));
    EXPECT_EQ(rig.call(plugin, "toolkit_version")->value, Json("0.1.0"));
    EXPECT_EQ(rig.call(plugin, "bundle_type")->value, Json(nullptr));
    EXPECT_FALSE(rig.call(plugin, "app_hide").has_value());

    const Json listener{{"event", "back-button"}, {"handler", 4}};
    EXPECT_TRUE(rig.call(plugin, "register_listener", listener)->resolved);
    EXPECT_TRUE(plugin.has_listener("main", "back-button", 4));
    EXPECT_FALSE(plugin.has_listener("auth-popup-0", "back-button", 4));
    EXPECT_FALSE(rig.call(plugin, "remove_listener", listener, "auth-popup-0")->resolved);
    EXPECT_TRUE(rig.call(plugin, "remove_listener", listener)->resolved);
    EXPECT_FALSE(rig.call(plugin, "remove_listener", listener)->resolved);
    EXPECT_FALSE(rig.call(plugin, "register_listener", Json{{"event", "x"}})->resolved);
}

TEST(OsFacts, AreTheSystemsAndTheLocaleAsATag) {
    const auto facts = platform::plugins::os_facts();
    utsname system{};
    ::uname(&system);
    EXPECT_EQ(facts["platform"], Json("linux"));
    EXPECT_EQ(facts["family"], Json("unix"));
    EXPECT_EQ(facts["arch"], Json(system.machine));
    EXPECT_EQ(facts["version"], Json(system.release));
    EXPECT_EQ(facts["eol"], Json("\n"));
    EXPECT_FALSE(facts.contains("hostname"));
    const std::vector<std::pair<std::string, std::optional<std::string>>> locales = {
        {"de_AT.UTF-8@euro", "de-AT"}, {"en_US.UTF-8", "en-US"}, {"fr", "fr"},
        {"C", std::nullopt},           {"POSIX", std::nullopt},  {"C.UTF-8", std::nullopt},
    };
    for (const auto& [posix, tag] : locales) {
        EXPECT_EQ(platform::plugins::bcp47_from_posix_locale(posix), tag) << posix;
    }
    const std::string script = platform::plugins::OsPlugin().page_script();
    EXPECT_NE(script.find("Object.freeze("), std::string::npos);
    EXPECT_NE(script.find(std::string(platform::plugins::kOsFactsGlobal)), std::string::npos);
}

class Dialogs : public ::testing::Test {
  protected:
    Dialogs() { rig.app().manage<platform::plugins::NativeDialogs>(scripted); }
    std::shared_ptr<test_support::ScriptedNativeDialogs> scripted =
        std::make_shared<test_support::ScriptedNativeDialogs>();
    platform::plugins::DialogPlugin plugin;
    CallRig rig;
};

TEST_F(Dialogs, MessageBoxesAnswerWhenTheyClose) {
    scripted->push_message_answer(true);
    EXPECT_EQ(rig.call(plugin, "message", Json{{"message", "Saved"}, {"kind", "warning"}})->value,
              Json(nullptr));
    scripted->push_message_answer(true);
    scripted->push_message_answer(false);
    EXPECT_EQ(rig.call(plugin, "ask", Json{{"message", "Sure?"}, {"yes_label", "Do it"}})->value,
              Json(true));
    EXPECT_EQ(rig.call(plugin, "confirm", Json{{"message", "Go?"}, {"title", "T"}})->value,
              Json(false));
    const auto requests = scripted->message_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, platform::plugins::MessageKind::warning);
    EXPECT_EQ(requests[0].buttons, platform::plugins::MessageButtons::ok);
    EXPECT_EQ(requests[1].buttons, platform::plugins::MessageButtons::yes_no);
    EXPECT_EQ(requests[1].accept_label, std::optional<std::string>("Do it"));
    EXPECT_EQ(requests[2].buttons, platform::plugins::MessageButtons::ok_cancel);
    EXPECT_EQ(requests[2].title, "T");
    EXPECT_EQ(requests[2].window_label, "main");
    EXPECT_FALSE(rig.call(plugin, "message", Json{{"message", "x"}, {"kind", "fatal"}})->resolved);
    EXPECT_FALSE(rig.call(plugin, "ask", Json::object())->resolved);
    EXPECT_EQ(scripted->message_requests().size(), 3u);  // refused calls show nothing
}

TEST_F(Dialogs, FileChoosersAnswerAPathAListOrNull) {
    scripted->push_file_answer(std::vector<std::string>{"/home/u/a.ibt"});
    scripted->push_file_answer(std::vector<std::string>{"/home/u/a", "/home/u/b"});
    scripted->push_file_answer(std::nullopt);
    scripted->push_file_answer(std::vector<std::string>{"/home/u/out.txt"});
    const Json filters = Json::array({{{"name", "Telemetry"}, {"extensions", {"ibt"}}}});
    EXPECT_EQ(rig.call(plugin, "open", Json{{"filters", filters}, {"title", "Pick"}})->value,
              Json("/home/u/a.ibt"));
    EXPECT_EQ(rig.call(plugin, "open", Json{{"multiple", true}, {"directory", true}})->value,
              Json({"/home/u/a", "/home/u/b"}));
    EXPECT_EQ(rig.call(plugin, "open", Json::object())->value, Json(nullptr));
    EXPECT_EQ(rig.call(plugin, "save", Json{{"default_path", "out.txt"}})->value,
              Json("/home/u/out.txt"));
    const auto requests = scripted->file_requests();
    ASSERT_EQ(requests.size(), 4u);
    using platform::plugins::FileDialogMode;
    EXPECT_EQ(requests[0].mode, FileDialogMode::open_file);
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"ibt"});
    EXPECT_EQ(requests[1].mode, FileDialogMode::open_folders);
    EXPECT_EQ(requests[3].mode, FileDialogMode::save);
    EXPECT_EQ(requests[3].default_path, std::optional<std::string>("out.txt"));
    EXPECT_FALSE(rig.call(plugin, "open", Json{{"filters", "ibt"}})->resolved);
}

TEST(StartupPlugins, LeaveThePagesAlertConfirmAndPromptAlone) {
    const auto context = agent::build_app_context(agent::PageAssets{});
    const auto settings = platform::plugins::startup_settings(context, nullptr);
    auto scope = platform::plugins::fs_scope_from_entries(settings.fs_allow, settings.fs_deny,
                                                          settings.identifier);
    ASSERT_TRUE(scope) << scope.error();
    for (const auto& p : platform::plugins::build_startup_plugins(settings, *scope)) {
        const std::string script = p->page_script();
        for (const char* name : {"alert", "confirm", "prompt"}) {
            EXPECT_EQ(script.find(std::string("window.") + name), std::string::npos)
                << p->name() << " " << name;
        }
    }
}

TEST(StartupPlugins, AreTheSevenInOrderWithTheContextsSettings) {
    const auto context = agent::build_app_context(agent::PageAssets{});
    auto settings = platform::plugins::startup_settings(context, nullptr);
    EXPECT_EQ(settings.shell, Json({{"open", true}}));
    EXPECT_EQ(settings.fs_allow.size(), 2u);
    auto scope = platform::plugins::fs_scope_from_entries(settings.fs_allow, settings.fs_deny,
                                                          settings.identifier);
    ASSERT_TRUE(scope) << scope.error();
    const auto plugins = platform::plugins::build_startup_plugins(settings, *scope);
    std::vector<std::string> names;
    for (const auto& p : plugins) names.emplace_back(p->name());
    EXPECT_EQ(names, (std::vector<std::string>{"shell", "log", "dialog", "fs", "os", "process",
                                               "updater"}));

    // The updater's own plugin takes the last place when it is given.
    class Updater final : public platform::Plugin {
      public:
        std::string_view name() const override { return "updater"; }
        bool handle(std::string_view command, platform::PageCall&) override {
            return command == "check";
        }
    };
    settings.updater = [] { return std::make_unique<Updater>(); };
    const auto with_updater = platform::plugins::build_startup_plugins(settings, *scope);
    EXPECT_NE(dynamic_cast<Updater*>(with_updater.back().get()), nullptr);

    std::vector<std::string> core;
    for (const auto& p : platform::plugins::build_core_plugins({}, "id"))
        core.emplace_back(p->name());
    EXPECT_EQ(core, (std::vector<std::string>{"app", "path", "resources"}));
}

}  // namespace
}  // namespace plugin_tests
