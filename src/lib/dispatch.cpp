#include "src/lib/dispatch.hpp"

#include "platform/base/fatal.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"
#include "src/commands/iracing_config/iracing_config.hpp"
#include "src/commands/upload/upload.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace agent {

namespace {

using platform::PageCall;

// Sends the outcome: a success value resolved as its JSON form, a failure rejected as its text.
template <class T, class ToJson>
void answer(PageCall& call, Result<T> outcome, ToJson to_json) {
    if (!outcome) return platform::reject(call, Json(std::move(outcome).error()));
    platform::resolve(call, to_json(std::move(outcome).value()));
}

void answer(PageCall& call, Result<void> outcome) {
    if (!outcome) return platform::reject(call, Json(std::move(outcome).error()));
    platform::resolve(call, nullptr);
}

std::shared_ptr<WatcherState> watcher_state(const PageCall& call) {
    return call.app.required_state<WatcherState>("WatcherState", call.command);
}

// A decoding failure rejects the call; the handler then does not run.
template <class T>
bool decoded(PageCall& call, const Result<T>& argument) {
    if (argument) return true;
    platform::reject(call, Json(argument.error()));
    return false;
}

void run_stop_watcher(PageCall& call) {
    stop_watcher(*watcher_state(call));
    platform::resolve(call, nullptr);
}

void run_start_watcher(PageCall& call) {
    const platform::AppHandle& app = call.app;
    const auto state = watcher_state(call);
    const auto path = platform::decode_text(call.args, call.command, "path");
    if (!decoded(call, path)) return;
    answer(call, start_watcher(app, *state, *path));
}

void run_list_ibt_files(PageCall& call) {
    const auto path = platform::decode_text(call.args, call.command, "path");
    if (!decoded(call, path)) return;
    // Written straight as text: a listing of many entries answers as fast as it is read.
    auto listed = list_ibt_files_json(*path);
    if (!listed) return platform::reject(call, Json(std::move(listed).error()));
    platform::resolve_json_text(call, std::move(*listed));
}

Json optional_text_to_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

void run_get_telemetry_dir(PageCall& call) {
    platform::resolve(call, optional_text_to_json(get_telemetry_dir()));
}

void run_pick_telemetry_dir(PageCall& call) {
    answer(call, pick_telemetry_dir(call.app), optional_text_to_json);
}

void run_prune_old_telemetry(PageCall& call) {
    const auto path = platform::decode_text(call.args, call.command, "path");
    if (!decoded(call, path)) return;
    const auto max_age_days = platform::decode_u64(call.args, call.command, "maxAgeDays");
    if (!decoded(call, max_age_days)) return;
    answer(call, prune_old_telemetry(*path, *max_age_days),
           [](std::uint64_t deleted) { return Json(deleted); });
}

void run_pick_ibt_file(PageCall& call) {
    answer(call, pick_ibt_file(call.app), picked_ibt_file_to_json);
}

// The task ends once the file is read and the request handed over; the call moves on with the
// exchange and is answered when the exchange ends.
void run_upload_ibt_file(PageCall& call) {
    const auto path = platform::decode_text(call.args, call.command, "path");
    if (!decoded(call, path)) return;
    const auto endpoint = platform::decode_text(call.args, call.command, "endpoint");
    if (!decoded(call, endpoint)) return;
    const auto cookie = platform::decode_optional_text(call.args, call.command, "cookie");
    if (!decoded(call, cookie)) return;
    const platform::AppHandle app = call.app;
    upload_ibt_file(app, *path, *endpoint, *cookie,
                    [owned = std::move(call)](Result<void> outcome) mutable {
                        answer(owned, std::move(outcome));
                    });
}

void run_check_iracing_telemetry(PageCall& call) {
    answer(call, check_iracing_telemetry(), [](bool on) { return Json(on); });
}

void run_enable_iracing_telemetry(PageCall& call) { answer(call, enable_iracing_telemetry()); }

// A dialog waits for the user for as long as the user likes, so its task gets a thread of its
// own instead of a worker.
enum class Run { at_once, task, dialog };

struct Command {
    std::string_view name;
    Run run;
    void (*handler)(PageCall&);
};

constexpr std::array<Command, 10> commands{{
    {"stop_watcher", Run::at_once, run_stop_watcher},
    {"start_watcher", Run::at_once, run_start_watcher},
    {"list_ibt_files", Run::at_once, run_list_ibt_files},
    {"get_telemetry_dir", Run::at_once, run_get_telemetry_dir},
    {"pick_telemetry_dir", Run::dialog, run_pick_telemetry_dir},
    {"prune_old_telemetry", Run::task, run_prune_old_telemetry},
    {"pick_ibt_file", Run::dialog, run_pick_ibt_file},
    {"upload_ibt_file", Run::task, run_upload_ibt_file},
    {"check_iracing_telemetry", Run::task, run_check_iracing_telemetry},
    {"enable_iracing_telemetry", Run::task, run_enable_iracing_telemetry},
}};

}  // namespace

bool dispatch_command(PageCall& call, platform::TaskRuntime& tasks) {
    for (const Command& command : commands) {
        if (call.command != command.name) continue;
        if (command.run == Run::at_once) {
            command.handler(call);
            return true;
        }
        // The task owns the call and answers it itself; its decoding happens there too.
        platform::Task task = [handler = command.handler, owned = std::move(call)]() mutable {
            handler(owned);
        };
        if (command.run == Run::dialog) {
            tasks.spawn_dedicated(std::move(task));
        } else {
            tasks.spawn(std::move(task));
        }
        return true;
    }
    return false;
}

}  // namespace agent
