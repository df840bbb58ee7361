#pragma once
// Native message boxes and file choosers as the dialog plugin asks for them. The desktop shell
// implements NativeDialogs with GTK and registers it as managed state
// (app.manage<NativeDialogs>(...)) before any page loads.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::plugins {

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageRequest {
    std::string window_label;  // the window of the calling page, the box's parent
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
    std::optional<std::string> accept_label;  // OK / Yes; the toolkit's own when none
    std::optional<std::string> reject_label;  // Cancel / No
};

enum class FileDialogMode { open_file, open_files, open_folder, open_folders, save };

struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots: "ibt", "txt"
};

struct FileDialogRequest {
    std::string window_label;
    FileDialogMode mode = FileDialogMode::open_file;
    std::string title;
    std::optional<std::string> default_path;  // a folder to start in, or (save) a file name
    std::vector<FileDialogFilter> filters;
};

using MessageDone = std::function<void(bool accepted)>;
// The chosen local paths; none when the dialog was cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class NativeDialogs {
  public:
    virtual ~NativeDialogs() = default;
    // Shows the dialog and returns at once; `done` is called once, on any thread, when the user
    // closes it. A closed box that was not accepted (Cancel, No, Escape) gives false.
    virtual void show_message(MessageRequest request, MessageDone done) = 0;
    virtual void show_file_dialog(FileDialogRequest request, FileDialogDone done) = 0;
};

}  // namespace platform::plugins
