/*
 * Builds a GtkFileChooserNative from a ChooserRequest and shows it without blocking.
 * open_file_chooser applies the request's settings, then puts the chooser and the `done` callback
 * into a heap-allocated Open that goes to the response handler as user data. on_response takes
 * ownership of that state and collects the chosen files, keeping each one's local path where it
 * has one and its uri. It then calls `done` and releases the chooser. start_folder is applied
 * before default_path, so a default_path that resolves to a folder or a file decides where the
 * chooser starts.
 */
#include "platform/desktop/gtk/file_chooser.hpp"

#include <memory>
#include <utility>

namespace platform::desktop::gtk {

namespace {

// Allocated in open_file_chooser and freed by on_response through its unique_ptr.
struct Open {
    GtkFileChooserNative* chooser;
    ChooserDone done;
};

// open, and any value not named in the switch, fall through to GTK's open action.
GtkFileChooserAction action_of(ChooserAction action) {
    switch (action) {
        case ChooserAction::save:
            return GTK_FILE_CHOOSER_ACTION_SAVE;
        case ChooserAction::select_folder:
            return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case ChooserAction::open:
            break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// The path is made absolute against the working folder first. An existing folder becomes the
// current folder. For a save, "docs/report.txt" starts in <cwd>/docs if that folder exists and
// suggests "report.txt". For an open, the file itself is selected.
void start_at(GtkFileChooser* chooser, const std::string& wanted, bool save) {
    gchar* path = g_canonicalize_filename(wanted.c_str(), nullptr);
    if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path);
    } else if (save) {
        gchar* folder = g_path_get_dirname(path);
        gchar* name = g_path_get_basename(path);
        if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, folder);
        }
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
    } else {
        gtk_file_chooser_set_filename(chooser, path);
    }
    g_free(path);
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<Open> state(static_cast<Open*>(data));
    std::optional<std::vector<ChosenFile>> chosen;
    // Any response other than accept, such as cancel or closing the dialog, gives no list at all.
    if (response == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(state->chooser));
        for (GSList* it = files; it; it = it->next) {
            auto* file = static_cast<GFile*>(it->data);
            ChosenFile out;
            out.native = g_file_is_native(file) != FALSE;
            // A location with no local path keeps path empty but still records its uri.
            if (char* path = g_file_get_path(file)) {
                out.path = path;
                g_free(path);
            }
            if (char* uri = g_file_get_uri(file)) {
                out.uri = uri;
                g_free(uri);
            }
            chosen->push_back(std::move(out));
        }
        // Frees the list and drops the reference held on each GFile.
        g_slist_free_full(files, g_object_unref);
    }
    // `done` runs before the chooser is released; state itself is freed when this function
    // returns.
    if (state->done) state->done(std::move(chosen));
    g_object_unref(state->chooser);
}

}  // namespace

void open_file_chooser(const ChooserRequest& request, ChooserDone done) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                    request.parent, action_of(request.action), nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    // Without a parent the dialog is never modal, whatever the request asks.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native),
                                request.parent != nullptr && request.modal);
    // local_only is only ever cleared here, so a true request leaves GTK's own setting in place.
    if (!request.local_only) gtk_file_chooser_set_local_only(chooser, FALSE);
    if (request.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
    if (request.action == ChooserAction::save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    }
    // A folder set here can still be replaced by default_path just below.
    if (!request.start_folder.empty()) {
        // The chooser takes absolute folders only.
        gchar* start = g_canonicalize_filename(request.start_folder.c_str(), nullptr);
        gtk_file_chooser_set_current_folder(chooser, start);
        g_free(start);
    }
    if (request.default_path && !request.default_path->empty()) {
        start_at(chooser, *request.default_path, request.action == ChooserAction::save);
    }
    for (const auto& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions) {
            // Each extension becomes a glob, e.g. "png" gives "*.png".
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes it
    }
    auto* state = new Open{native, std::move(done)};
    // state is handed over as user data and freed only when the response arrives.
    g_signal_connect(native, "response", G_CALLBACK(on_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace platform::desktop::gtk
