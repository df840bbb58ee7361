#pragma once
// Dialogs that answer at once from a script and keep every request: the command dialogs and
// the dialog plugin's message boxes and file choosers.

#include "platform/dialog/dialog.hpp"
#include "platform/plugins/dialog/native_dialogs.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Answers each pick with the next scripted answer (none = cancel) and keeps the requests.
class ScriptedDialogs final : public platform::DialogFacility {
  public:
    void push_answer(std::optional<platform::PickedItem> answer);
    std::optional<platform::PickedItem> pick(const platform::DialogRequest& request) override;
    std::vector<platform::DialogRequest> requests() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::optional<platform::PickedItem>> answers_;
    std::vector<platform::DialogRequest> requests_;
};

// Answers each dialog at once with the next scripted answer of its kind (a message with false,
// a file dialog with "cancelled" when none is left) and keeps every request.
class ScriptedNativeDialogs final : public platform::plugins::NativeDialogs {
  public:
    void push_message_answer(bool accepted);
    void push_file_answer(std::optional<std::vector<std::string>> paths);

    void show_message(platform::plugins::MessageRequest request,
                      platform::plugins::MessageDone done) override;
    void show_file_dialog(platform::plugins::FileDialogRequest request,
                          platform::plugins::FileDialogDone done) override;

    std::vector<platform::plugins::MessageRequest> message_requests() const;
    std::vector<platform::plugins::FileDialogRequest> file_requests() const;

  private:
    mutable std::mutex mutex_;
    std::deque<bool> message_answers_;
    std::deque<std::optional<std::vector<std::string>>> file_answers_;
    std::vector<platform::plugins::MessageRequest> message_requests_;
    std::vector<platform::plugins::FileDialogRequest> file_requests_;
};

}  // namespace test_support
