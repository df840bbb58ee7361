// Many task commands in flight at once, each answered exactly once.

#include "tests/dispatch/dispatch_fixture.hpp"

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

}  // namespace
}  // namespace dispatch_test
