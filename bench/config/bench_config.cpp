// Start-up cost of the application context (goal: at most 2 ms) and the cost of admitting one
// page call.

#include "config/build_settings.hpp"
#include "config/context.hpp"
#include "config/permissions.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each iteration builds a whole context from default-constructed PageAssets; DoNotOptimize makes
// the result count as used, so the timed work cannot be dropped.
void BM_BuildAppContext(benchmark::State& state) {
    for (auto _ : state) {
        platform::AgentContext context = agent::build_app_context(agent::PageAssets{});
        benchmark::DoNotOptimize(context);
    }
}
// Reported in milliseconds, the unit of the start-up goal stated above.
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMillisecond);

void BM_BuildPagePermissions(benchmark::State& state) {
    for (auto _ : state) {
        // The empty braced argument times the permission builder on a value-initialized input,
        // apart from the catalogue, which the next benchmark times on its own.
        auto permissions = agent::build_page_permissions({});
        benchmark::DoNotOptimize(permissions);
    }
}
BENCHMARK(BM_BuildPagePermissions)->Unit(benchmark::kMillisecond);

void BM_BuildPermissionCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        auto catalogue = agent::build_permission_catalogue();
        benchmark::DoNotOptimize(catalogue);
    }
}
BENCHMARK(BM_BuildPermissionCatalogue)->Unit(benchmark::kMillisecond);

void BM_ReadRemotePattern(benchmark::State& state) {
    const std::string text = std::string("https://") + agent::build_settings::kAppHost + "/*";
    for (auto _ : state) {
        auto pattern = platform::read_remote_pattern(text);
        benchmark::DoNotOptimize(pattern);
    }
}
BENCHMARK(BM_ReadRemotePattern);

void BM_CompileLabelPattern(benchmark::State& state) {
    for (auto _ : state) {
        auto pattern = platform::compile_label_pattern("auth-popup-*");
        benchmark::DoNotOptimize(pattern);
    }
}
BENCHMARK(BM_CompileLabelPattern);

// A function-local static, so the catalogue and permissions are built once on the first call and
// then shared by every check benchmark. Their timings therefore cover only check_page_call.
const platform::PagePermissions& permissions() {
    static const platform::PagePermissions built =
        agent::build_page_permissions(agent::build_permission_catalogue());
    return built;
}

// The common case: the main window's remote page calls a framework command; the grant that
// matches is the second one (the first is the local grant).
void BM_CheckPageCallRemote(benchmark::State& state) {
    // Built before the loop, so only the check is timed; the path and query string stay part of
    // the URL the check sees.
    const std::string url =
        std::string("https://") + agent::build_settings::kAppHost + "/telemetry?desktop=1";
    const platform::PageCaller caller{platform::PageCaller::Origin::remote, url, "main", "main"};
    for (auto _ : state) {
        auto outcome = platform::check_page_call(permissions(), "plugin:dialog|open", caller);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_CheckPageCallRemote);

// A refusal walks every grant of the key.
void BM_CheckPageCallRefused(benchmark::State& state) {
    // Same command and window labels as the remote case; only the host differs, so the outcome
    // changes through the URL alone.
    const platform::PageCaller caller{platform::PageCaller::Origin::remote, "https://evil.test/",
                                      "main", "main"};
    for (auto _ : state) {
        auto outcome = platform::check_page_call(permissions(), "plugin:dialog|open", caller);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_CheckPageCallRefused);

void BM_CheckPageCallOwnContent(benchmark::State& state) {
    // App-content origin with an empty URL. The label has the auth-popup-* shape that
    // BM_CompileLabelPattern compiles.
    const platform::PageCaller caller{platform::PageCaller::Origin::app_content, "", "auth-popup-3",
                                      "auth-popup-3"};
    for (auto _ : state) {
        auto outcome = platform::check_page_call(permissions(), "list_ibt_files", caller);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_CheckPageCallOwnContent);

}  // namespace

// Supplies main, which runs every registered benchmark in turn.
BENCHMARK_MAIN();
