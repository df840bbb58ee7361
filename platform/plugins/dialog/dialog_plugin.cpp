/*
 * Turns dialog commands into MessageRequest or FileDialogRequest values and shows them through the
 * NativeDialogs held as application state. Arguments are read in order, and the first bad one
 * rejects the call. The helpers return false once they have rejected, so their callers only need
 * to return. Only after every argument passes is the call moved into a shared pointer captured by
 * the completion. The completion resolves the call whenever NativeDialogs calls back, which may be
 * on any thread.
 */
#include "platform/plugins/dialog/dialog_plugin.hpp"

#include "platform/plugins/common/args.hpp"

#include <memory>

namespace platform::plugins {
namespace {

// Reads an optional text member into `out`; false after rejecting the call.
bool optional_text(PageCall& call, std::string_view key, std::optional<std::string>& out) {
    auto value = decode_optional_text(call.args, call.command, key);
    if (!value) {
        reject_text(call, value.error());
        return false;
    }
    out = std::move(*value);
    return true;
}

bool read_kind(PageCall& call, MessageKind& kind) {
    std::optional<std::string> text;
    if (!optional_text(call, "kind", text)) return false;
    // An absent kind means info. Any text other than info, warning or error rejects the call; for
    // example, "danger" is refused.
    if (!text || *text == "info") {
        kind = MessageKind::info;
    } else if (*text == "warning") {
        kind = MessageKind::warning;
    } else if (*text == "error") {
        kind = MessageKind::error;
    } else {
        reject_text(call,
                    invalid_arg_text(call.command, "kind", "expected info, warning or error"));
        return false;
    }
    return true;
}

bool read_filters(PageCall& call, std::vector<FileDialogFilter>& filters) {
    const Json* value = optional_member(call.args, "filters");
    if (value == nullptr) return true;
    // bad rejects the call and returns false, so each failed check can end with return bad().
    const auto bad = [&] {
        reject_text(call, invalid_arg_text(call.command, "filters",
                                           "expected an array of {name, extensions}"));
        return false;
    };
    if (!value->is_array()) return bad();
    for (const auto& item : *value) {
        // Each filter must be an object whose name is text and whose extensions are an array. A
        // single malformed filter, or one non-text extension, rejects the whole call.
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
            !item.contains("extensions") || !item["extensions"].is_array()) {
            return bad();
        }
        FileDialogFilter filter{item["name"].get<std::string>(), {}};
        for (const auto& ext : item["extensions"]) {
            if (!ext.is_string()) return bad();
            filter.extensions.push_back(ext.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return true;
}

// The call moves into the dialog's completion, which answers it.
std::shared_ptr<PageCall> take(PageCall& call) {
    // The original call is left moved-from and must not be answered after this. A shared pointer
    // is used because std::function needs a copyable callable, so the completion could not hold a
    // unique owner.
    return std::make_shared<PageCall>(std::move(call));
}

void message_box(PageCall& call, MessageButtons buttons, std::string_view accept_key,
                 std::string_view reject_key) {
    auto message = decode_text(call.args, call.command, "message");
    if (!message) return reject_text(call, message.error());
    MessageRequest request;
    request.window_label = call.window_label;
    request.message = std::move(*message);
    request.buttons = buttons;
    std::optional<std::string> title;
    // Title, kind and the accept label are read in this order. The first failure has already
    // rejected the call, so nothing more is done.
    if (!optional_text(call, "title", title) || !read_kind(call, request.kind) ||
        !optional_text(call, accept_key, request.accept_label)) {
        return;
    }
    // The plain message box passes an empty reject key, so it reads no second button label.
    if (!reject_key.empty() && !optional_text(call, reject_key, request.reject_label)) return;
    // A missing title becomes empty text.
    request.title = title.value_or("");
    auto dialogs = call.app.required_state<NativeDialogs>("NativeDialogs", call.command);
    auto held = take(call);
    // An ok-only box answers null. The ok_cancel and yes_no boxes answer whether the box was
    // accepted, so Cancel, No or Escape give false.
    dialogs->show_message(std::move(request), [held, buttons](bool accepted) {
        resolve(*held, buttons == MessageButtons::ok ? Json(nullptr) : Json(accepted));
    });
}

void file_dialog(PageCall& call, bool save) {
    FileDialogRequest request;
    request.window_label = call.window_label;
    std::optional<std::string> title;
    if (!optional_text(call, "title", title) ||
        !optional_text(call, "default_path", request.default_path) ||
        !read_filters(call, request.filters)) {
        return;
    }
    request.title = title.value_or("");
    bool multiple = false;
    if (save) {
        request.mode = FileDialogMode::save;
    } else {
        // The directory and multiple flags are read only for open; save never looks at them.
        auto directory = decode_bool_or(call.args, call.command, "directory", false);
        if (!directory) return reject_text(call, directory.error());
        auto many = decode_bool_or(call.args, call.command, "multiple", false);
        if (!many) return reject_text(call, many.error());
        multiple = *many;
        // The two flags pick one of four modes. For example, directory true and multiple false
        // give open_folder, and both false give open_file.
        request.mode = *directory
                           ? (multiple ? FileDialogMode::open_folders : FileDialogMode::open_folder)
                           : (multiple ? FileDialogMode::open_files : FileDialogMode::open_file);
    }
    auto dialogs = call.app.required_state<NativeDialogs>("NativeDialogs", call.command);
    auto held = take(call);
    dialogs->show_file_dialog(std::move(request),
                              [held, multiple](std::optional<std::vector<std::string>> paths) {
                                  // A cancelled dialog and an empty choice both answer null. A
                                  // multiple chooser answers the array of paths; the others answer
                                  // the first path as text.
                                  if (!paths || paths->empty())
                                      return resolve(*held, Json(nullptr));
                                  if (multiple) return resolve(*held, Json(*paths));
                                  resolve(*held, Json(paths->front()));
                              });
}

}  // namespace

bool DialogPlugin::handle(std::string_view command, PageCall& call) {
    // The three box commands differ only in their buttons and in which argument names label those
    // buttons.
    if (command == "message") {
        message_box(call, MessageButtons::ok, "ok_label", "");
    } else if (command == "ask") {
        message_box(call, MessageButtons::yes_no, "yes_label", "no_label");
    } else if (command == "confirm") {
        message_box(call, MessageButtons::ok_cancel, "ok_label", "cancel_label");
    } else if (command == "open") {
        file_dialog(call, false);
    } else if (command == "save") {
        file_dialog(call, true);
    } else {
        return false;
    }
    return true;
}

}  // namespace platform::plugins
