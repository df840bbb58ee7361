// Costs on the page-call path: compiling the remote page patterns (start-up) and matching one
// page URL against them, as a string or already parsed, and matching a window label.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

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

// Worst inputs: texts whose naive regular expressions backtrack exponentially. Each is timed
// beside a benign text of the same size (its reference, run in the same benchmark), and the
// counter x_reference is the ratio of the two.
namespace {

// Mean seconds per call of f, over calls adding up to about 20 ms.
template <class F>
double seconds_per_call(F&& f) {
    using Clock = std::chrono::steady_clock;
    int64_t calls = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(20)) {
        f();
        ++calls;
        elapsed = Clock::now() - start;
    }
    return std::chrono::duration<double>(elapsed).count() / static_cast<double>(calls);
}

template <class Worst, class Reference>
void run_against_reference(benchmark::State& state, Worst&& worst, Reference&& reference) {
    const auto start = std::chrono::steady_clock::now();
    int64_t calls = 0;
    for (auto _ : state) {
        worst();
        ++calls;
    }
    const double per_call =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(calls);
    state.counters["x_reference"] = per_call / seconds_per_call(reference);
}

// text with n stars inserted at `at`.
std::string with_stars(std::string text, std::size_t at, int64_t n) {
    text.insert(at, static_cast<std::size_t>(n), '*');
    return text;
}
const std::string kMissPath = std::string("https://h/").append(24, 'a');

platform::UrlPatternInit path_pattern(const char* pathname) {
    platform::UrlPatternInit init;
    init.protocol = "https";
    init.hostname = "h";
    init.pathname = pathname;
    return init;
}

// Consecutive wildcards before a fixed character the path does not end in; the reference has
// one wildcard.
void BM_WorstStarsThenMiss(benchmark::State& state) {
    const auto p = *platform::UrlPattern::create(with_stars("https://h/z", 10, state.range(0)));
    const auto one = *platform::UrlPattern::create("https://h/*z");
    run_against_reference(
        state, [&] { benchmark::DoNotOptimize(p.test(kMissPath)); },
        [&] { benchmark::DoNotOptimize(one.test(kMissPath)); });
}
BENCHMARK(BM_WorstStarsThenMiss)->Arg(4)->Arg(6)->Arg(26)->Unit(benchmark::kMicrosecond);

// A protocol of many wildcards, tested against the special schemes while the string is parsed;
// the reference has letters in their place.
void BM_WorstConstructorStringStars(benchmark::State& state) {
    const std::string text = with_stars("htthttps://h/", 3, state.range(0));
    std::string letters = "htthttps://h/";
    letters.insert(3, static_cast<std::size_t>(state.range(0)), 'p');
    run_against_reference(
        state, [&] { benchmark::DoNotOptimize(platform::parse_constructor_string(text)); },
        [&] { benchmark::DoNotOptimize(platform::parse_constructor_string(letters)); });
}
BENCHMARK(BM_WorstConstructorStringStars)->Arg(26)->Arg(200)->Unit(benchmark::kMicrosecond);

// Repeated full wildcards with modifiers, and a nested repetition the text writes out itself
// (which the engine's limit ends); the reference is one wildcard.
void BM_WorstRepeatedWildcards(benchmark::State& state) {
    const auto p = *platform::UrlPattern::create(path_pattern("(.*)*(.*)+z"));
    const auto one = *platform::UrlPattern::create(path_pattern("*z"));
    run_against_reference(
        state, [&] { benchmark::DoNotOptimize(p.test(kMissPath)); },
        [&] { benchmark::DoNotOptimize(one.test(kMissPath)); });
}
BENCHMARK(BM_WorstRepeatedWildcards)->Unit(benchmark::kMicrosecond);

void BM_WorstWrittenNestedRepetition(benchmark::State& state) {
    const auto p = *platform::UrlPattern::create(path_pattern("/((?:a*)*)b"));
    const auto one = *platform::UrlPattern::create(path_pattern("/(a*)b"));
    run_against_reference(
        state, [&] { benchmark::DoNotOptimize(p.test(kMissPath)); },
        [&] { benchmark::DoNotOptimize(one.test(kMissPath)); });
}
BENCHMARK(BM_WorstWrittenNestedRepetition)->Unit(benchmark::kMicrosecond);

}  // namespace
