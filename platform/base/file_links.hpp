#pragma once
// What a file's metadata says about the names it has besides the one it was reached by.

#include <sys/stat.h>

namespace platform {

// A file other than a folder with more than one hard link: its other names can lie anywhere
// on the same file system (a private key, another user's file) and none of them can be found
// from the file. A folder always has several links, its "." and its entries' "..".
inline bool has_other_links(const struct stat& info) noexcept {
    return !S_ISDIR(info.st_mode) && info.st_nlink > 1;
}

}  // namespace platform
