/*
 * Opens the application's pickers and dialogs over GTK. GtkDialogs serves command pickers: pick
 * posts a closure that opens a non-modal file chooser, then blocks the calling worker on a shared
 * Outcome until the chooser's callback fills it in. GtkNativeDialogs serves the dialog plugin: it
 * posts the message box or chooser and returns at once, handing the plugin's `done` on to be
 * called when the dialog closes. Both find their parent window by label through a weak reference
 * to the desktop, so a desktop that is already gone leaves the dialog without a parent.
 */
#include "platform/desktop/gtk/dialogs.hpp"

#include "platform/base/fatal.hpp"
#include "platform/desktop/gtk/file_chooser.hpp"
#include "platform/desktop/gtk/message_boxes.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// Gives nullptr when the desktop has been destroyed, so the dialog still opens, just without a
// parent.
GtkWindow* parent_of(const std::weak_ptr<GtkDesktop>& desktop, std::string_view label) {
    auto shown = desktop.lock();
    return shown ? shown->shown_window(label) : nullptr;
}

// The commands' pickers, kept above the main window while that is shown but not modal: the
// agent's windows go on taking clicks and keys while one is open, as several may be. The
// calling worker waits for the answer.
class GtkDialogs final : public DialogFacility {
  public:
    explicit GtkDialogs(std::weak_ptr<GtkDesktop> desktop) : desktop_(std::move(desktop)) {}

    std::optional<PickedItem> pick(const DialogRequest& request) override {
        // The chooser opens on the main thread, so waiting there would keep it from ever
        // answering.
        if (on_main_thread()) fatal("a dialog was waited for on the main thread");
        // Shared by this worker and the chooser callback. finish calls notify_all after unlocking,
        // so the worker may wake and return first, and its copy keeps the mutex and condition
        // variable alive until finish ends.
        auto outcome = std::make_shared<Outcome>();
        post([desktop = desktop_, request, outcome] {
            ChooserRequest chooser;
            chooser.parent = parent_of(desktop, "main");
            // open_file_chooser makes a dialog modal only when it has both a parent and modal set,
            // so this keeps the agent's windows taking input.
            chooser.modal = false;
            chooser.title = request.title;
            chooser.action = request.kind == PickKind::folder ? ChooserAction::select_folder
                                                              : ChooserAction::open;
            // Remote locations may be picked; they come back as a url rather than a path.
            chooser.local_only = false;
            chooser.start_folder = request.starting_folder;
            if (request.filter) {
                chooser.filters.push_back({request.filter->name, request.filter->extensions});
            }
            open_file_chooser(chooser, [outcome](std::optional<std::vector<ChosenFile>> files) {
                std::optional<PickedItem> chosen;
                // A cancel (no list) or an empty list leaves chosen empty, and only the first file
                // counts.
                if (files && !files->empty()) {
                    ChosenFile& file = files->front();
                    // A local file with a path gives a path item; anything else, such as a remote
                    // location with no local path, gives its uri as a url item.
                    chosen = file.native && file.path
                                 ? PickedItem{PickedItem::Kind::path, std::move(*file.path)}
                                 : PickedItem{PickedItem::Kind::url, std::move(file.uri)};
                }
                outcome->finish(std::move(chosen));
            });
        });
        std::unique_lock lock(outcome->mutex);
        // The predicate covers a finish that ran before this wait began, and spurious wakeups.
        outcome->closed.wait(lock, [&] { return outcome->done; });
        return std::move(outcome->item);
    }

  private:
    struct Outcome {
        std::mutex mutex;
        std::condition_variable closed;
        bool done = false;
        std::optional<PickedItem> item;
        void finish(std::optional<PickedItem> chosen) {
            {
                std::lock_guard lock(mutex);
                item = std::move(chosen);
                done = true;
            }
            closed.notify_all();
        }
    };

    std::weak_ptr<GtkDesktop> desktop_;
};

// The dialog plugin's message boxes and file choosers, parented to the calling window while it
// is shown. Each is shown without blocking; `done` runs on the main thread when it closes.
class GtkNativeDialogs final : public plugins::NativeDialogs {
  public:
    explicit GtkNativeDialogs(std::weak_ptr<GtkDesktop> desktop) : desktop_(std::move(desktop)) {}

    void show_message(plugins::MessageRequest request, plugins::MessageDone done) override {
        // mutable lets request and done be moved out of the closure's own copies.
        post([desktop = desktop_, request = std::move(request), done = std::move(done)]() mutable {
            open_message_box(parent_of(desktop, request.window_label), request, std::move(done));
        });
    }

    void show_file_dialog(plugins::FileDialogRequest request,
                          plugins::FileDialogDone done) override {
        post([desktop = desktop_, request = std::move(request), done = std::move(done)]() mutable {
            using Mode = plugins::FileDialogMode;
            ChooserRequest chooser;
            chooser.parent = parent_of(desktop, request.window_label);
            chooser.title = request.title;
            // save maps to save, both folder modes to select_folder, and every other mode to open.
            chooser.action =
                request.mode == Mode::save ? ChooserAction::save
                : request.mode == Mode::open_folder || request.mode == Mode::open_folders
                    ? ChooserAction::select_folder
                    : ChooserAction::open;
            chooser.multiple =
                request.mode == Mode::open_files || request.mode == Mode::open_folders;
            chooser.default_path = request.default_path;
            for (const auto& filter : request.filters) {
                chooser.filters.push_back({filter.name, filter.extensions});
            }
            open_file_chooser(
                chooser, [done = std::move(done)](std::optional<std::vector<ChosenFile>> files) {
                    // Only local paths are answers; a remote location has none.
                    std::optional<std::vector<std::string>> chosen;
                    // Cancel leaves chosen empty. An accepted choice with no local paths is also
                    // turned into empty at the reset below, so the caller cannot tell it from a
                    // cancel. For example, picking one local and one remote file yields just the
                    // local path.
                    if (files) {
                        chosen.emplace();
                        for (auto& file : *files) {
                            if (file.path) chosen->push_back(std::move(*file.path));
                        }
                        if (chosen->empty()) chosen.reset();
                    }
                    // An empty `done` means the result is dropped.
                    if (done) done(std::move(chosen));
                });
        });
    }

  private:
    std::weak_ptr<GtkDesktop> desktop_;
};

}  // namespace

std::shared_ptr<DialogFacility> command_dialogs(std::weak_ptr<GtkDesktop> desktop) {
    return std::make_shared<GtkDialogs>(std::move(desktop));
}

std::shared_ptr<plugins::NativeDialogs> plugin_dialogs(std::weak_ptr<GtkDesktop> desktop) {
    return std::make_shared<GtkNativeDialogs>(std::move(desktop));
}

}  // namespace platform::desktop::gtk
