// Costs on the page-call path: compiling the remote page patterns (start-up) and matching one
// page URL against them, as a string or already parsed, and matching a window label.

#include <benchmark/benchmark.h>

#include "platform/glob/label_pattern.hpp"
#include "platform/urlpattern/url_pattern.hpp"

namespace {

constexpr const char* kTexts[] = {"https://app.quarvel.example", "https://app.quarvel.example/",
                                  "https://app.quarvel.example/*",
                                  "https://app.quarvel.example/**"};
constexpr const char* kPage = "https://app.quarvel.example/sessions/42?desktop=1#laps";
constexpr const char* kOther = "https://evil.test/sessions/42?desktop=1";

std::vector<platform::UrlPattern> compile_all() {
    std::vector<platform::UrlPattern> out;
    for (const char* t : kTexts) out.push_back(*platform::compile_remote_pattern(t));
    return out;
}

void BM_CompileFourRemotePatterns(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(compile_all());
}
BENCHMARK(BM_CompileFourRemotePatterns);

void BM_TestStringAgainstFour(benchmark::State& state) {
    const auto patterns = compile_all();
    const char* url = state.range(0) ? kPage : kOther;
    for (auto _ : state) {
        for (const auto& p : patterns) benchmark::DoNotOptimize(p.test(url));
    }
}
BENCHMARK(BM_TestStringAgainstFour)->Arg(1)->Arg(0);

void BM_TestParsedAgainstFour(benchmark::State& state) {
    const auto patterns = compile_all();
    const auto url = *platform::url::parse_url(state.range(0) ? kPage : kOther);
    for (auto _ : state) {
        for (const auto& p : patterns) benchmark::DoNotOptimize(p.test(url));
    }
}
BENCHMARK(BM_TestParsedAgainstFour)->Arg(1)->Arg(0);

void BM_LabelMatch(benchmark::State& state) {
    const auto popup = *platform::compile_label_pattern("auth-popup-*");
    const auto main = *platform::compile_label_pattern("main");
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::matches(popup, "auth-popup-17"));
        benchmark::DoNotOptimize(platform::matches(main, "auth-popup-17"));
    }
}
BENCHMARK(BM_LabelMatch);

}  // namespace
