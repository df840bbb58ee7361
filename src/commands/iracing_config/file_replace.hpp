#pragma once
// Whole-file reads and replacements that never leave a file half written where the folder
// allows a new file.

#include "platform/base/result.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace agent {

struct FileContent {
    std::string bytes;
    mode_t mode = 0;  // permission bits
};

// The whole of a regular file, following links. Errors are the system's texts.
platform::Result<FileContent> read_whole_file(const std::string& path);

// What replace_file does with a link at the path it is given.
enum class FinalLink {
    follow,   // its target is replaced and the link stays
    replace,  // the link itself is replaced by the file; nothing is written through it
};

// Replaces the regular file at path with content: a temporary file in the same folder is
// written, synced, given the permission bits (mode, else those of the file it replaces),
// renamed over the file, and the folder is synced. A file that exists but cannot be opened
// for writing, or is no regular file, fails before anything is written, and no temporary
// file outlives a failure. Replacements in one folder take turns (a lock on the folder, in any
// process), and each first removes the temporary files of its name that an interrupted one
// left there.
// A folder that refuses the temporary file (no write permission) gets the file rewritten in
// place instead, once content is complete: cut to zero length, written and synced. A write
// that fails part-way then leaves the file incomplete.
platform::Result<void> replace_file(const std::string& path, std::string_view content,
                                    std::optional<mode_t> mode = std::nullopt,
                                    FinalLink link = FinalLink::follow);

}  // namespace agent
