#include "platform/urlpattern/url_pattern.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Copies share one compiled form; matching on it from several threads at once must be safe.
TEST(UrlPatternThreads, SharedCompiledFormMatchesConcurrently) {
    auto pattern = platform::compile_remote_pattern("https://app.quarvel.example/**");
    ASSERT_TRUE(pattern) << pattern.error();
    std::atomic<int> admitted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = *pattern, &admitted, &refused] {
            for (int i = 0; i < 100; ++i) {
                if (copy.test("https://app.quarvel.example/a/b?desktop=1")) ++admitted;
                if (!copy.test("https://evil.test/")) ++refused;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(admitted.load(), 400);
    EXPECT_EQ(refused.load(), 400);
}

}  // namespace
