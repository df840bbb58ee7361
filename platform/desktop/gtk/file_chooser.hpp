#pragma once
// The one file chooser behind the command pickers and the dialog plugin: GtkFileChooserNative,
// the desktop portal's where one is configured and GTK's own dialog otherwise.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::gtk {

struct ChooserFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

enum class ChooserAction { open, save, select_folder };

struct ChooserRequest {
    GtkWindow* parent = nullptr;  // kept above it when set
    bool modal = true;            // to the parent: its windows take no input while it is open
    std::string title;            // the toolkit's own when empty
    ChooserAction action = ChooserAction::open;
    bool multiple = false;
    bool local_only = true;
    // A folder to start in, taken as it is ("." is the working folder).
    std::string start_folder;
    // A folder to start in, or the file to select; for a save, the file's name to suggest.
    std::optional<std::string> default_path;
    std::vector<ChooserFilter> filters;
};

struct ChosenFile {
    bool native = false;              // a local file, not a remote location
    std::optional<std::string> path;  // where the file has a local path
    std::string uri;
};

// Called on the main thread when the chooser closes: the chosen files, none when cancelled.
using ChooserDone = std::function<void(std::optional<std::vector<ChosenFile>>)>;

// Shows the chooser without blocking; on the main thread only.
void open_file_chooser(const ChooserRequest& request, ChooserDone done);

}  // namespace platform::desktop::gtk
