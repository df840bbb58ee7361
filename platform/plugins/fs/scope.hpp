#pragma once
// The file-system scope of the page: which paths the fs commands may open, and the open
// itself, which cannot be led out of the scope.
//
// A path from the page is an absolute, plain path: bytes separated by "/", nothing decoded
// (a "%" is an ordinary byte). Refused before any file is touched: a NUL byte, a relative path,
// an empty component ("//"), a "." or ".." component, and a path that is not lexically the
// folder of an allow entry or below it as the entry says. The rest of the path, relative to
// that folder, is opened with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) from a
// descriptor of the folder held since start, so no symbolic link, "..", magic link or rename
// can lead the open out of it, whenever it happens. What was opened is then checked again on
// its real path (the descriptor's own path in /proc/self/fd), which catches links that stay
// below the folder but lead to a place the entry does not cover.
//
// Entries are {"path": "$NAME"}, {"path": "$NAME/*"} or {"path": "$NAME/**"}: the folder
// itself, it and its direct entries, it and everything below. As in shell globbing, a "*"
// or "**" never matches a name that begins with a dot, so dot-files and dot-folders below
// the folder (~/.ssh, ~/.config, .git) are out of scope at any depth.
//
// A file (anything but a folder) with more than one hard link is refused: its other names
// can lie anywhere on the same file system and none of them can be found from the file.

#include "platform/base/json.hpp"
#include "platform/base/result.hpp"
#include "platform/base/unique_fd.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::plugins {

// What the open is for.
enum class OpenMode {
    read,       // a file or folder for reading; never blocks on a FIFO
    directory,  // a folder for listing
    metadata,   // O_PATH, following a last link
    link,       // O_PATH of the last component itself (lstat)
};

// A failure of a scoped open: `forbidden` when the scope refuses the path, otherwise the
// system's error of the open (errnum).
struct ScopeError {
    bool forbidden = false;
    int errnum = 0;
    std::string text;
};

struct ScopedFile {
    UniqueFd fd;
    std::string real_path;
};

// The texts of refusals.
std::string forbidden_path_text(std::string_view path);

class FsScope {
  public:
    enum class Depth { self, children, any };
    struct Entry {
        std::string folder;  // lexical, absolute, normalized
        Depth depth = Depth::self;
    };

    // Resolves each "$NAME" with `lookup` (a name it does not know, or an entry of another
    // form, fails). Folders that cannot be opened now admit nothing.
    using FolderLookup = std::function<Result<std::string>(std::string_view name)>;
    static Result<FsScope> from_entries(const std::vector<Json>& allow,
                                        const std::vector<Json>& deny, const FolderLookup& lookup);
    static FsScope from_folders(std::vector<Entry> allow, std::vector<Entry> deny);

    Result<ScopedFile, ScopeError> open(std::string_view path, OpenMode mode) const;

    // Whether the scope admits the path by its text alone; used for names found by listing an
    // opened folder (joined to its real path) and by a watch.
    bool admits(std::string_view path) const;

  private:
    struct Base;
    std::vector<std::shared_ptr<const Base>> allow_;
    std::vector<Entry> deny_;
};

}  // namespace platform::plugins
