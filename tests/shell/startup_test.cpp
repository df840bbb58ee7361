// The start-up thread: its stack and name, and how a failed build of the context ends the
// process.

#include "config/context.hpp"
#include "platform/base/fatal.hpp"
#include "src/shell/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The callback runs on the thread that builds the context and reads that thread's stack size, name
// and identity, which are checked once the build returns.
TEST(StartupThread, BuildsTheContextOnANamedThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::string name;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    const platform::AgentContext context = agent::build_context_on_startup_thread([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        // The buffer holds 16 bytes because a thread name is at most 15 characters plus the
        // terminator.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        other_thread = !pthread_equal(caller, pthread_self());
        return agent::build_app_context({});
    });
    EXPECT_TRUE(other_thread);
    // 8 * 1024 * 1024 = 8388608 bytes.
    EXPECT_EQ(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "gen-app-context");
    EXPECT_FALSE(context.configuration.app.windows.empty());
}

TEST(StartupThread, AFaultWhileBuildingEndsTheProcessWith101AndOneLine) {
    // The threadsafe style re-runs the test binary for each death test, so the startup thread
    // starts in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If the fault returns, abort gives a signal instead of code 101. If the build returns,
    // exit(0) gives code 0, and either one fails the expectation.
    const auto fails = [](auto fault) {
        agent::build_context_on_startup_thread([fault]() -> platform::AgentContext {
            fault();
            std::abort();
        });
        std::exit(0);  // not reached
    };
    // Anchored at both ends, so stderr must be exactly this one line.
    const std::string line = "^the generated application context failed during creation\n$";
    EXPECT_EXIT(fails([] { throw std::runtime_error("boom"); }), ::testing::ExitedWithCode(101),
                line);
    // A fatal error of the build names itself, then run's line follows.
    EXPECT_EXIT(fails([] { platform::fatal("a fixed value does not parse"); }),
                ::testing::ExitedWithCode(101),
                "^a fixed value does not parse\nthe generated application context failed during "
                "creation\n$");
}

}  // namespace
