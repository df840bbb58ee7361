#pragma once
// Calls one plugin the way the page bridge does and collects the answers.

#include "platform/app/app_handle.hpp"
#include "platform/ipc/page_call.hpp"
#include "platform/plugin/plugin.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace plugin_tests {

struct Outcome {
    bool resolved = false;
    platform::Json value;
    std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

class CallRig {
  public:
    CallRig() {
        auto [app, emitter] = test_support::make_recording_app();
        app_.emplace(app);
        emitter_ = emitter;
    }

    const platform::AppHandle& app() const { return *app_; }
    test_support::RecordingEmitter& emitter() { return *emitter_; }

    // Hands the call to the plugin; returns none when the plugin does not take the command.
    // A call the plugin answers later is waited for.
    std::optional<Outcome> call(platform::Plugin& plugin, const std::string& command,
                                platform::Json args = platform::Json::object(),
                                const std::string& webview = "main") {
        const std::string id = std::to_string(++count_);
        platform::PageCall page_call{"plugin:" + std::string(plugin.name()) + "|" + command,
                                     platform::PageArgs::from_json(std::move(args)),
                                     webview,
                                     *app_,
                                     log_.channel(id),
                                     "main",
                                     "https://app.quarvel.example/?desktop=1"};
        if (!plugin.handle(command, page_call)) {
            --count_;
            return std::nullopt;
        }
        EXPECT_TRUE(log_.wait_settled(count_, std::chrono::seconds(60)));
        for (const auto& answer : log_.answers()) {
            if (answer.call == id) return Outcome{answer.resolved, answer.value};
        }
        ADD_FAILURE() << command << " settled without an answer";
        return Outcome{};
    }

  private:
    std::optional<platform::AppHandle> app_;
    std::shared_ptr<test_support::RecordingEmitter> emitter_;
    test_support::AnswerLog log_;
    std::size_t count_ = 0;
};

}  // namespace plugin_tests
