#pragma once
// Whole-file reads and replacements that never leave a file half written.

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

// The whole file, following links. Errors are the system's texts.
platform::Result<FileContent> read_whole_file(const std::string& path);

// Replaces the file at path with content: a temporary file in the same folder is written,
// synced, given the permission bits (mode, else those of the file it replaces), renamed over
// the file, and the folder is synced. A link is followed, so its target is replaced and the
// link stays. A file that exists but cannot be opened for writing fails before anything is
// written, and no temporary file outlives a failure.
platform::Result<void> replace_file(const std::string& path, std::string_view content,
                                    std::optional<mode_t> mode = std::nullopt);

}  // namespace agent
