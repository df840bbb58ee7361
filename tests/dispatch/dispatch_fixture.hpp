#pragma once
// An application with the agent's managed state, a task runtime and a log of every answer, in a
// home folder of its own.

#include "platform/app/app_handle.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/ipc/page_call.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "src/commands/file_watcher/file_watcher.hpp"
#include "src/lib/dispatch.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/recording_app.hpp"
#include "tests/support/scripted_dialogs.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dispatch_test {

// Holds each pick open until the test lets it close.
class HeldDialogs final : public platform::DialogFacility {
  public:
    std::optional<platform::PickedItem> pick(const platform::DialogRequest& request) override {
        std::unique_lock lock(mutex_);
        titles_.push_back(request.title);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return platform::PickedItem{platform::PickedItem::Kind::path, "/chosen/lap.ibt"};
    }
    void wait_open(std::size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return titles_.size() >= count; }));
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> titles_;
    bool released_ = false;
};

// The application's one dialog facility (a managed type is registered once); a test puts other
// dialogs behind it.
class SwitchableDialogs final : public platform::DialogFacility {
  public:
    explicit SwitchableDialogs(std::shared_ptr<platform::DialogFacility> target)
        : target_(std::move(target)) {}
    void use(std::shared_ptr<platform::DialogFacility> target) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    std::optional<platform::PickedItem> pick(const platform::DialogRequest& request) override {
        std::shared_ptr<platform::DialogFacility> target;
        {
            std::lock_guard lock(mutex_);
            target = target_;
        }
        return target->pick(request);
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<platform::DialogFacility> target_;
};

class DispatchFixture : public ::testing::Test {
  protected:
    DispatchFixture() {
        app_.manage(std::make_shared<agent::WatcherState>());
        app_.manage<platform::DialogFacility>(switchable_dialogs_);
    }

    // Later picks go to these dialogs instead of the scripted ones.
    void use_dialogs(std::shared_ptr<platform::DialogFacility> dialogs) {
        switchable_dialogs_->use(std::move(dialogs));
    }

    // Dispatches a call whose arguments are the page's JSON text.
    bool call(const std::string& id, const std::string& command, const std::string& args_text) {
        auto args = platform::PageArgs::parse(args_text, command);
        EXPECT_TRUE(args.has_value()) << args_text;
        return call(id, command, std::move(args).value());
    }

    bool call(const std::string& id, const std::string& command, platform::PageArgs args) {
        return call_in(app_, id, command, std::move(args));
    }

    bool call_in(const platform::AppHandle& app, const std::string& id, const std::string& command,
                 platform::PageArgs args, platform::TaskRuntime* runtime = nullptr) {
        platform::PageCall page_call{command,          std::move(args), "main", app,
                                     log_.channel(id), "main",          ""};
        const bool served = agent::dispatch_command(page_call, runtime ? *runtime : tasks_);
        // An unserved call is left to the framework, with its channel still in it; the framework
        // rejects it.
        EXPECT_EQ(served, page_call.answer == nullptr) << command;
        if (!served) platform::reject(page_call, platform::command_not_found_text(command));
        return served;
    }

    // The answers given for the call so far.
    std::vector<test_support::AnswerLog::Answer> answers_of(const std::string& id) const {
        std::vector<test_support::AnswerLog::Answer> found;
        for (auto& answer : log_.answers()) {
            if (answer.call == id) found.push_back(answer);
        }
        return found;
    }

    // Waits until `settled` calls have settled, then expects exactly one answer for `id`.
    void expect_answer(std::size_t settled, const std::string& id, bool resolved,
                       const platform::Json& value) {
        ASSERT_TRUE(log_.wait_settled(settled, std::chrono::seconds(20))) << id;
        const auto found = answers_of(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].resolved, resolved) << id << ": " << found[0].value.dump();
        EXPECT_EQ(found[0].value, value) << id;
    }

    // Makes <home>/Docs the Documents folder.
    void use_documents_folder() const {
        std::filesystem::create_directories(home_ / ".config");
        test_support::write_file(home_ / ".config/user-dirs.dirs",
                                 "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    }

    std::string folder(const std::string& name) const {
        const std::string path = home_ / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // A file whose last write lies `days` days in the past.
    std::string old_file(const std::string& path, int days) const {
        test_support::write_file(path, "telemetry");
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days));
        return path;
    }

    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().c_str()};
    test_support::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_ / ".config").c_str()};
    std::shared_ptr<test_support::ScriptedDialogs> dialogs_ =
        std::make_shared<test_support::ScriptedDialogs>();
    std::shared_ptr<SwitchableDialogs> switchable_dialogs_ =
        std::make_shared<SwitchableDialogs>(dialogs_);
    std::pair<platform::AppHandle, std::shared_ptr<test_support::RecordingEmitter>> recording_ =
        test_support::make_recording_app();
    platform::AppHandle& app_ = recording_.first;
    std::shared_ptr<test_support::RecordingEmitter>& events_ = recording_.second;
    test_support::AnswerLog log_;
    // Last, so that every task has ended before the state it uses goes.
    platform::TaskRuntime tasks_{4};
};

}  // namespace dispatch_test
