// Many task commands in flight at once, each answered exactly once, and calls that wait on the
// network or the user without starving the others.

#include "tests/dispatch/dispatch_fixture.hpp"
#include "tests/upload/loopback_server.hpp"

#include <gtest/gtest.h>

#include <map>

namespace dispatch_test {
namespace {

using platform::Json;

using DispatchConcurrency = DispatchFixture;

TEST_F(DispatchConcurrency, EveryTaskCallIsAnsweredExactlyOnce) {
    const std::string docs = folder("Docs/iRacing");
    use_documents_folder();
    test_support::write_file(docs + "/app.ini", "[IRSDK]\nirsdkLog=1\n");

    constexpr int rounds = 40;
    std::map<std::string, std::pair<bool, Json>> expected;
    for (int i = 0; i < rounds; ++i) {
        const std::string n = std::to_string(i);
        // Each prune has a folder of its own with two old files and one recent one.
        const std::string dir = folder("prune-" + n);
        old_file(dir + "/a.ibt", 5);
        old_file(dir + "/b.ibt", 5);
        old_file(dir + "/c.ibt", 0);
        expected["prune-" + n] = {true, 2};
        expected["check-" + n] = {true, true};
        expected["bad-" + n] = {false,
                                "invalid args `maxAgeDays` for command `prune_old_telemetry`: "
                                "invalid type: floating point `1.5`, expected u64"};
        expected["list-" + n] = {true, Json::array()};
    }
    for (int i = 0; i < rounds; ++i) {
        const std::string n = std::to_string(i);
        const std::string dir = home_ / ("prune-" + n);
        ASSERT_TRUE(call("prune-" + n, "prune_old_telemetry",
                         R"({"path":")" + dir + R"(","maxAgeDays":1})"));
        ASSERT_TRUE(call("check-" + n, "check_iracing_telemetry", "{}"));
        ASSERT_TRUE(call("bad-" + n, "prune_old_telemetry",
                         R"({"path":")" + dir + R"(","maxAgeDays":1.5})"));
        // Commands run at once interleave with the tasks in flight.
        ASSERT_TRUE(
            call("list-" + n, "list_ibt_files", R"({"path":")" + folder("empty") + R"("})"));
    }

    ASSERT_TRUE(log_.wait_settled(expected.size(), std::chrono::seconds(60)));
    std::map<std::string, int> seen;
    for (const auto& answer : log_.answers()) {
        seen[answer.call] += 1;
        const auto it = expected.find(answer.call);
        ASSERT_NE(it, expected.end()) << answer.call;
        EXPECT_EQ(answer.resolved, it->second.first) << answer.call << ": " << answer.value.dump();
        EXPECT_EQ(answer.value, it->second.second) << answer.call;
    }
    EXPECT_EQ(seen.size(), expected.size());
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
    EXPECT_TRUE(log_.unanswered().empty());
}

// Twice as many uploads to a server that never answers as there are workers, and as many
// dialogs the user leaves open: every other task command still answers. Before, each wait held
// a worker and these calls queued behind them for good.
TEST_F(DispatchConcurrency, WaitingCallsHoldNoWorker) {
    const test_support::NoProxyEnv no_proxy;
    const std::string docs = folder("Docs/iRacing");
    use_documents_folder();
    test_support::write_file(docs + "/app.ini", "[IRSDK]\nirsdkLog=1\n");
    const std::string lap = home_ / "lap.ibt";
    test_support::write_file(lap, "telemetry");
    const std::string prune_dir = folder("prune");
    old_file(prune_dir + "/old.ibt", 5);
    auto held = std::make_shared<HeldDialogs>();
    use_dialogs(held);
    auto silent = std::make_unique<upload_test::SilentServer>();
    const std::string silent_url = silent->url("/up");
    upload_test::LoopbackServer answering;

    const std::size_t stalled = 2 * tasks_.worker_count();
    const std::string upload_args = R"({"path":")" + lap + R"(","endpoint":")";
    for (std::size_t i = 0; i < stalled; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(call("stalled-" + n, "upload_ibt_file", upload_args + silent_url + R"("})"));
        ASSERT_TRUE(call("dialog-" + n, i % 2 ? "pick_ibt_file" : "pick_telemetry_dir", "{}"));
    }
    ASSERT_TRUE(silent->wait_requests(stalled, std::chrono::seconds(60)));
    held->wait_open(stalled);

    ASSERT_TRUE(
        call("prune", "prune_old_telemetry", R"({"path":")" + prune_dir + R"(","maxAgeDays":1})"));
    ASSERT_TRUE(call("check", "check_iracing_telemetry", "{}"));
    ASSERT_TRUE(call("enable", "enable_iracing_telemetry", "{}"));
    ASSERT_TRUE(call("upload", "upload_ibt_file", upload_args + answering.url("/ok") + R"("})"));
    // A liveness check: the deadline is generous and nothing else is answered meanwhile.
    ASSERT_TRUE(log_.wait_settled(4, std::chrono::seconds(60)))
        << log_.answers().size() << " of 4 answered while the others wait";
    expect_answer(4, "prune", true, 1);
    expect_answer(4, "check", true, true);
    expect_answer(4, "enable", true, nullptr);
    expect_answer(4, "upload", true, nullptr);

    // The user closes the dialogs and the server goes away: every waiting call gets its answer.
    held->release();
    silent.reset();
    const std::size_t total = 4 + 2 * stalled;
    ASSERT_TRUE(log_.wait_settled(total, std::chrono::seconds(60)));
    for (std::size_t i = 0; i < stalled; ++i) {
        const std::string n = std::to_string(i);
        expect_answer(total, "stalled-" + n, false,
                      "error sending request for url (" + silent_url + ")");
        expect_answer(total, "dialog-" + n, true,
                      i % 2 ? Json({{"path", "/chosen/lap.ibt"}, {"name", "lap.ibt"}})
                            : Json("/chosen/lap.ibt"));
    }
    EXPECT_EQ(log_.answers().size(), total);
    EXPECT_TRUE(log_.unanswered().empty());
    std::map<std::uint32_t, std::size_t> progress;
    for (const auto& e : events_->events()) progress[e.payload["progress"]] += 1;
    EXPECT_EQ(progress, (std::map<std::uint32_t, std::size_t>{
                            {10, stalled + 1}, {50, stalled + 1}, {100, 1}}));
}

}  // namespace
}  // namespace dispatch_test
