#pragma once
// Modal file and folder dialogs. The desktop shell implements DialogFacility with GTK and
// registers it as managed state (app.manage<DialogFacility>(...)).

#include "platform/base/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class PickKind { folder, file };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Every request starts from the facility's defaults; no owner window is attached.
struct DialogRequest {
    PickKind kind = PickKind::file;
    std::string title;
    std::string starting_folder;
    std::optional<FileFilter> filter;
};

// What the user chose: a local path, or a URL (a dialog may hand back a remote location).
struct PickedItem {
    enum class Kind { path, url };
    Kind kind = Kind::path;
    std::string value;
};

class DialogFacility {
  public:
    virtual ~DialogFacility() = default;
    // Shows the dialog and blocks the calling thread until it closes; none when cancelled.
    virtual std::optional<PickedItem> pick(const DialogRequest& request) = 0;
};

// The chosen item as a local path: a path as it is, a file: URL without a remote host
// percent-decoded; any other URL fails with "URL is not a valid path".
Result<std::string> picked_item_path(const PickedItem& item);

}  // namespace platform
