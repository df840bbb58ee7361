// The ten page commands through the dispatcher, with the real handlers on temporary folders.

#include "tests/dispatch/dispatch_fixture.hpp"

#include "platform/base/fatal.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dispatch_test {
namespace {

using platform::Json;

using Dispatch = DispatchFixture;

TEST_F(Dispatch, OnlyTheTenExactNamesAreServed) {
    const std::vector<std::string> unknown = {
        "Stop_watcher",
        "STOP_WATCHER",
        "stop_watcher ",
        " stop_watcher",
        "stop_watche",
        "stop_watchers",
        "",
        "plugin:fs|read_file",
        "list_ibt_files\n",
        std::string("get_telemetry_dir\0", 18),
    };
    for (const auto& name : unknown) {
        EXPECT_FALSE(call(name, name, "{}")) << name;
        expect_answer(0, name, false, "Command " + name + " not found");
    }

    const std::vector<std::string> known = {
        "stop_watcher",
        "start_watcher",
        "list_ibt_files",
        "get_telemetry_dir",
        "pick_telemetry_dir",
        "prune_old_telemetry",
        "pick_ibt_file",
        "upload_ibt_file",
        "check_iracing_telemetry",
        "enable_iracing_telemetry",
    };
    for (const auto& name : known) EXPECT_TRUE(call(name, name, "{}")) << name;
    // Every served call is answered once, the folder dialogs cancelled.
    ASSERT_TRUE(log_.wait_settled(unknown.size() + known.size(), std::chrono::seconds(20)));
    for (const auto& name : known) EXPECT_EQ(answers_of(name).size(), 1u) << name;
    EXPECT_TRUE(log_.unanswered().empty());
}

TEST_F(Dispatch, FourRunAtOnceAndSixAsTasks) {
    // One worker, held until every call has been dispatched: no task can have answered yet.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    } gate;
    // The dialogs stay open meanwhile too: they run on threads of their own, not the worker.
    auto dialogs = std::make_shared<HeldDialogs>();
    use_dialogs(dialogs);
    platform::TaskRuntime held(1);
    // Opened before the runtime joins its threads, also when an assertion ends the test early.
    struct Opener {
        Gate& gate;
        HeldDialogs& dialogs;
        ~Opener() {
            gate.release();
            dialogs.release();
        }
    } const opener{gate, *dialogs};
    held.spawn([&gate] {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&gate] { return gate.open; });
    });

    struct Case {
        std::string name;
        bool at_once;
    };
    const std::vector<Case> cases = {
        {"stop_watcher", true},
        {"start_watcher", true},
        {"list_ibt_files", true},
        {"get_telemetry_dir", true},
        {"pick_telemetry_dir", false},
        {"prune_old_telemetry", false},
        {"pick_ibt_file", false},
        {"upload_ibt_file", false},
        {"check_iracing_telemetry", false},
        {"enable_iracing_telemetry", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(
            call_in(app_, c.name, c.name, platform::PageArgs::from_json(Json::object()), &held));
        EXPECT_EQ(answers_of(c.name).size(), c.at_once ? 1u : 0u) << c.name;
    }
    dialogs->wait_open(2);
    EXPECT_EQ(log_.answers().size(), 4u);
    gate.release();
    dialogs->release();
    ASSERT_TRUE(log_.wait_settled(cases.size(), std::chrono::seconds(20)));
    for (const auto& c : cases) EXPECT_EQ(answers_of(c.name).size(), 1u) << c.name;
    EXPECT_TRUE(log_.unanswered().empty());
}

TEST_F(Dispatch, CommandsRunAtOnceAnswerBeforeReturning) {
    const std::string telemetry = folder("telemetry");
    ASSERT_TRUE(call("empty", "list_ibt_files", R"({"path":")" + telemetry + R"("})"));
    ASSERT_EQ(answers_of("empty").size(), 1u);
    EXPECT_EQ(answers_of("empty")[0].value, Json::array());

    test_support::write_file(telemetry + "/a.ibt", "12345");
    test_support::write_file(telemetry + "/notes.txt", "x");
    ASSERT_TRUE(call("one", "list_ibt_files", R"({"path":")" + telemetry + R"("})"));
    const auto listed = answers_of("one");
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_TRUE(listed[0].resolved);
    ASSERT_EQ(listed[0].value.size(), 1u);
    std::vector<std::string> members;
    for (const auto& member : listed[0].value[0].items()) members.push_back(member.key());
    EXPECT_EQ(members, (std::vector<std::string>{"path", "name", "size", "modified_epoch"}));
    EXPECT_EQ(listed[0].value[0]["path"], telemetry + "/a.ibt");
    EXPECT_EQ(listed[0].value[0]["size"], 5);

    ASSERT_TRUE(call("missing", "list_ibt_files", R"({"path":")" + telemetry + R"(/nope"})"));
    ASSERT_EQ(answers_of("missing").size(), 1u);
    EXPECT_FALSE(answers_of("missing")[0].resolved);
    EXPECT_EQ(answers_of("missing")[0].value, "Path does not exist");

    ASSERT_TRUE(call("stop", "stop_watcher", R"({"path":"ignored"})"));
    ASSERT_EQ(answers_of("stop").size(), 1u);
    EXPECT_EQ(answers_of("stop")[0].value, nullptr);
}

TEST_F(Dispatch, MembersThatNoCommandAsksForAreIgnored) {
    ASSERT_TRUE(call("none", "get_telemetry_dir", "{}"));
    ASSERT_TRUE(call("path", "get_telemetry_dir", R"({"path":"/etc","maxAgeDays":-1})"));
    ASSERT_TRUE(call("bytes", "get_telemetry_dir", platform::PageArgs::from_bytes({1, 2, 3})));
    // No Documents folder is configured, and ./iRacing/telemetry does not exist.
    for (const char* id : {"none", "path", "bytes"}) expect_answer(3, id, true, nullptr);

    const std::string telemetry = folder("Docs/iRacing/telemetry");
    use_documents_folder();
    ASSERT_TRUE(call("found", "get_telemetry_dir", R"({"path":"/etc"})"));
    expect_answer(4, "found", true, telemetry);
}

TEST_F(Dispatch, DecodingFailuresRejectWithoutRunningTheHandler) {
    const std::string telemetry = folder("telemetry");
    const std::string old = old_file(telemetry + "/old.ibt", 10);
    const std::string path = R"("path":")" + telemetry + R"(")";
    const std::string prune = "invalid args `maxAgeDays` for command `prune_old_telemetry`: ";
    struct Case {
        std::string command;
        std::string args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"start_watcher", "{}",
         "invalid args `path` for command `start_watcher`: command start_watcher missing required "
         "key path"},
        {"list_ibt_files", R"({"path":7})",
         "invalid args `path` for command `list_ibt_files`: invalid type: integer `7`, expected a "
         "string"},
        {"prune_old_telemetry", R"({"maxAgeDays":1})",
         "invalid args `path` for command `prune_old_telemetry`: command prune_old_telemetry "
         "missing required key path"},
        {"prune_old_telemetry", "{" + path + R"(,"max_age_days":0})",
         prune + "command prune_old_telemetry missing required key maxAgeDays"},
        {"prune_old_telemetry", "{" + path + R"(,"maxAgeDays":-1})",
         prune + "invalid value: integer `-1`, expected u64"},
        {"prune_old_telemetry", "{" + path + R"(,"maxAgeDays":0.0})",
         prune + "invalid type: floating point `0.0`, expected u64"},
        {"prune_old_telemetry", "{" + path + R"(,"maxAgeDays":0e0})",
         prune + "invalid type: floating point `0e0`, expected u64"},
        {"prune_old_telemetry", "{" + path + R"(,"maxAgeDays":18446744073709551616})",
         prune + "invalid value: integer `18446744073709551616`, expected u64"},
        {"prune_old_telemetry", "{" + path + R"(,"maxAgeDays":"0"})",
         prune + R"(invalid type: string "0", expected u64)"},
        {"prune_old_telemetry", "{" + path + R"(,"maxAgeDays":null})",
         prune + "invalid type: null, expected u64"},
        // Arguments are decoded in order: the first faulty one is named, whatever follows.
        {"prune_old_telemetry", R"({"maxAgeDays":-1})",
         "invalid args `path` for command `prune_old_telemetry`: command prune_old_telemetry "
         "missing required key path"},
        {"upload_ibt_file", R"({"cookie":5,"endpoint":7})",
         "invalid args `path` for command `upload_ibt_file`: command upload_ibt_file missing "
         "required key path"},
        {"upload_ibt_file", "{" + path + R"(,"cookie":5})",
         "invalid args `endpoint` for command `upload_ibt_file`: command upload_ibt_file missing "
         "required key endpoint"},
        {"upload_ibt_file", "{" + path + "}",
         "invalid args `endpoint` for command `upload_ibt_file`: command upload_ibt_file missing "
         "required key endpoint"},
        {"upload_ibt_file", "{" + path + R"(,"endpoint":"http://127.0.0.1:9/","cookie":5})",
         "invalid args `cookie` for command `upload_ibt_file`: invalid type: integer `5`, "
         "expected a string or null"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(call(std::to_string(i), cases[i].command, cases[i].args));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        expect_answer(cases.size(), std::to_string(i), false, cases[i].text);
    }
    EXPECT_TRUE(std::filesystem::exists(old));
    EXPECT_TRUE(events_->events().empty());

    // The same call with an accepted maxAgeDays deletes the file.
    ASSERT_TRUE(call("prune", "prune_old_telemetry", "{" + path + R"(,"maxAgeDays":0})"));
    expect_answer(cases.size() + 1, "prune", true, 1);
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(Dispatch, ABytesPayloadIsRejectedAtTheFirstKey) {
    ASSERT_TRUE(call("list", "list_ibt_files", platform::PageArgs::from_bytes({'{', '}'})));
    ASSERT_TRUE(call("prune", "prune_old_telemetry", platform::PageArgs::from_bytes({})));
    expect_answer(2, "list", false,
                  "invalid args `path` for command `list_ibt_files`: command list_ibt_files "
                  "expected a value for key path but the IPC call used a bytes payload");
    expect_answer(2, "prune", false,
                  "invalid args `path` for command `prune_old_telemetry`: command "
                  "prune_old_telemetry expected a value for key path but the IPC call used a bytes "
                  "payload");
}

TEST_F(Dispatch, UploadWithoutOrWithNullCookieRunsTheHandler) {
    const std::string missing = home_ / "absent.ibt";
    const std::string base = R"("path":")" + missing + R"(","endpoint":"http://127.0.0.1:9/up")";
    ASSERT_TRUE(call("no-cookie", "upload_ibt_file", "{" + base + "}"));
    ASSERT_TRUE(call("null-cookie", "upload_ibt_file", "{" + base + R"(,"cookie":null})"));
    expect_answer(2, "no-cookie", false, "File not found");
    expect_answer(2, "null-cookie", false, "File not found");
}

TEST_F(Dispatch, AMissingPathLeavesTheRunningWatcherUntouched) {
    const std::string watched = folder("watched");
    ASSERT_TRUE(call("start", "start_watcher", R"({"path":")" + watched + R"("})"));
    ASSERT_EQ(answers_of("start").size(), 1u);
    ASSERT_TRUE(answers_of("start")[0].resolved) << answers_of("start")[0].value.dump();

    ASSERT_TRUE(call("again", "start_watcher", R"({"folder":")" + watched + R"("})"));
    ASSERT_EQ(answers_of("again").size(), 1u);
    EXPECT_FALSE(answers_of("again")[0].resolved);

    test_support::write_file(watched + "/lap.ibt", "x");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events_->events().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto events = events_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, "ibt-created");
    EXPECT_EQ(events[0].payload, Json({{"path", watched + "/lap.ibt"}, {"name", "lap.ibt"}}));
    ASSERT_TRUE(call("stop", "stop_watcher", "{}"));
}

TEST_F(Dispatch, TaskCommandsReturnBeforeTheirAnswerExists) {
    auto held = std::make_shared<HeldDialogs>();
    use_dialogs(held);
    ASSERT_TRUE(call("dir", "pick_telemetry_dir", "{}"));
    ASSERT_TRUE(call("file", "pick_ibt_file", R"({"path":"ignored"})"));
    // Both dialogs are open at once and neither call has an answer.
    held->wait_open(2);
    EXPECT_TRUE(log_.answers().empty());
    held->release();
    expect_answer(2, "dir", true, "/chosen/lap.ibt");
    expect_answer(2, "file", true, Json({{"path", "/chosen/lap.ibt"}, {"name", "lap.ibt"}}));
}

TEST_F(Dispatch, AFatalFaultInATaskEndsOnlyThatTask) {
    // An application whose dialog facility was never registered: picking is a fatal fault.
    auto [bare, bare_events] = test_support::make_recording_app();
    bare.manage(std::make_shared<agent::WatcherState>());
    const std::string telemetry = folder("telemetry");
    old_file(telemetry + "/old.ibt", 3);

    ASSERT_TRUE(call_in(bare, "doomed", "pick_telemetry_dir", platform::PageArgs::from_json({})));
    ASSERT_TRUE(call_in(bare, "prune", "prune_old_telemetry",
                        platform::PageArgs::from_json({{"path", telemetry}, {"maxAgeDays", 1}})));
    ASSERT_TRUE(
        call_in(bare, "check", "check_iracing_telemetry", platform::PageArgs::from_json({})));
    ASSERT_TRUE(log_.wait_settled(3, std::chrono::seconds(20)));
    EXPECT_TRUE(answers_of("doomed").empty());
    EXPECT_EQ(log_.unanswered(), std::vector<std::string>{"doomed"});
    expect_answer(3, "prune", true, 1);
    expect_answer(3, "check", false, "Could not find Documents folder");

    // The runtime goes on serving later calls.
    ASSERT_TRUE(call("later", "check_iracing_telemetry", "{}"));
    expect_answer(4, "later", false, "Could not find Documents folder");
}

void stop_watcher_without_state() {
    auto [app, events] = test_support::make_recording_app();
    platform::TaskRuntime tasks(1);
    test_support::AnswerLog log;
    platform::PageCall page_call{"stop_watcher", platform::PageArgs::from_json({}), "main", app,
                                 log.channel("stop")};
    agent::dispatch_command(page_call, tasks);
}

TEST(DispatchDeath, MissingWatcherStateIsFatalInACommandRunAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_watcher_without_state(), ::testing::ExitedWithCode(101), "WatcherState");
}

}  // namespace
}  // namespace dispatch_test
