#include "src/shell/run.hpp"

#include "config/context.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/private_folders.hpp"
#include "platform/desktop/app.hpp"
#include "platform/plugins/resources/resources.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "src/commands/file_watcher/watcher_state.hpp"
#include "src/lib/dispatch.hpp"
#include "src/shell/plugins.hpp"
#include "src/shell/shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace agent {

namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
constexpr char kStartupThreadName[] = "gen-app-context";  // at most 15 characters

struct StartupJob {
    std::function<platform::AgentContext()> build;
    std::optional<platform::AgentContext> context;
};

void* startup_thread(void* data) {
    auto* job = static_cast<StartupJob*>(data);
    // Named by itself before the job runs: a name set by the creator could come after the
    // build has started, or even after it has ended.
    pthread_setname_np(pthread_self(), kStartupThreadName);
    // A fatal error on this thread unwinds it instead of ending the process, so that run()
    // reports the failed start itself.
    platform::set_running_task(true);
    try {
        job->context.emplace(job->build());
    } catch (...) {
        job->context.reset();
    }
    platform::set_running_task(false);
    return nullptr;
}

// Created on first use, after start-up; never destroyed, as the process ends by exit.
platform::TaskRuntime& task_runtime() {
    static auto* runtime = new platform::TaskRuntime();
    return *runtime;
}

}  // namespace

platform::AgentContext build_context_on_startup_thread(
    std::function<platform::AgentContext()> build) {
    StartupJob job{std::move(build), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, kStartupStackBytes);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attributes, startup_thread, &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        platform::fatal("unable to create thread with 8MiB stack: " + platform::os_error_text(rc));
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("the generated application context failed during creation\n", stderr);
        platform::end_process(101);
    }
    return std::move(*job.context);
}

void program_entry() { run(); }

void run() {
    platform::AgentContext context =
        build_context_on_startup_thread([] { return build_app_context({}); });

    platform::desktop::Builder builder;
    auto plugins = platform_plugins(context, task_runtime());
    if (!plugins) platform::fatal("error while running application: " + std::move(plugins).error());
    for (auto& plugin : *plugins) builder.plugin(std::move(plugin));
    builder.manage(std::make_shared<WatcherState>());
    builder.on_window_event([](const platform::Window& window, platform::WindowEvent& event) {
        // A page's handles, watches and created things end with its web view.
        if (event.kind() == platform::WindowEventKind::destroyed) {
            platform::plugins::resource_table(window.app())->close_all(window.label());
        }
        hide_on_close_request(window, event);
    });
    builder.setup(setup_shell);
    builder.invoke_handler(
        [](platform::PageCall& call) { return dispatch_command(call, task_runtime()); });

    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        platform::fatal("error while running application: " + std::move(app).error());
    }
    app->run();
}

}  // namespace agent
