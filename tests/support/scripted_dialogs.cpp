/*
 * Both classes answer from scripted first-in, first-out queues, one queue per kind of answer. Each
 * call stores its request before it looks for an answer, so a request is kept even when the script
 * has run out. The answer is taken under the mutex, and the native dialogs call done only after
 * the lock is released. So a completion may push more answers or read the requests without
 * deadlocking.
 */
#include "tests/support/scripted_dialogs.hpp"

#include <utility>

namespace test_support {

void ScriptedDialogs::push_answer(std::optional<platform::PickedItem> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::optional<platform::PickedItem> ScriptedDialogs::pick(const platform::DialogRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // With no answer scripted the pick acts as a cancel, and its request is still recorded.
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::vector<platform::DialogRequest> ScriptedDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedNativeDialogs::push_message_answer(bool accepted) {
    std::lock_guard lock(mutex_);
    message_answers_.push_back(accepted);
}

void ScriptedNativeDialogs::push_file_answer(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(mutex_);
    file_answers_.push_back(std::move(paths));
}

void ScriptedNativeDialogs::show_message(platform::plugins::MessageRequest request,
                                         platform::plugins::MessageDone done) {
    // A message with no scripted answer is answered false.
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        message_requests_.push_back(std::move(request));
        if (!message_answers_.empty()) {
            answer = message_answers_.front();
            message_answers_.pop_front();
        }
    }
    // done runs on the calling thread before show_message returns.
    done(answer);
}

void ScriptedNativeDialogs::show_file_dialog(platform::plugins::FileDialogRequest request,
                                             platform::plugins::FileDialogDone done) {
    // With no file answer scripted this stays empty, which the completion receives as cancelled.
    std::optional<std::vector<std::string>> answer;
    {
        std::lock_guard lock(mutex_);
        file_requests_.push_back(std::move(request));
        if (!file_answers_.empty()) {
            answer = std::move(file_answers_.front());
            file_answers_.pop_front();
        }
    }
    done(std::move(answer));
}

std::vector<platform::plugins::MessageRequest> ScriptedNativeDialogs::message_requests() const {
    std::lock_guard lock(mutex_);
    return message_requests_;
}

std::vector<platform::plugins::FileDialogRequest> ScriptedNativeDialogs::file_requests() const {
    std::lock_guard lock(mutex_);
    return file_requests_;
}

}  // namespace test_support
