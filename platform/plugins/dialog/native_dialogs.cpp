/*
 * Implements NativeDialogs by script: each request is recorded, then answered at once from answers
 * pushed beforehand, in first-in-first-out order. When a queue is empty, a message box answers
 * false and a file dialog answers none, as if cancelled. Both queues and both request lists share
 * one mutex.
 */
#include "platform/plugins/dialog/native_dialogs.hpp"

namespace platform::plugins {

void ScriptedNativeDialogs::push_message_answer(bool accepted) {
    std::lock_guard lock(mutex_);
    message_answers_.push_back(accepted);
}

void ScriptedNativeDialogs::push_file_answer(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(mutex_);
    file_answers_.push_back(std::move(paths));
}

void ScriptedNativeDialogs::show_message(MessageRequest request, MessageDone done) {
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        message_requests_.push_back(std::move(request));
        if (!message_answers_.empty()) {
            answer = message_answers_.front();
            message_answers_.pop_front();
        }
    }
    // done runs after the lock is released. A completion that pushes answers or reads the request
    // lists would otherwise deadlock on the non-recursive mutex.
    done(answer);
}

void ScriptedNativeDialogs::show_file_dialog(FileDialogRequest request, FileDialogDone done) {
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

std::vector<MessageRequest> ScriptedNativeDialogs::message_requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller holds a snapshot that later requests do not change.
    return message_requests_;
}

std::vector<FileDialogRequest> ScriptedNativeDialogs::file_requests() const {
    std::lock_guard lock(mutex_);
    return file_requests_;
}

}  // namespace platform::plugins
