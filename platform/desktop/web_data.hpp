#pragma once
// Where the web views keep what outlives a run (cookies, local storage, IndexedDB, HSTS, the
// cache), and keeping it the user's alone.

#include "platform/base/result.hpp"

#include <string>
#include <string_view>

namespace platform::desktop {

struct WebDataFolders {
    std::string data;   // $XDG_DATA_HOME/<identifier>: website data, the cookie database
    std::string cache;  // $XDG_CACHE_HOME/<identifier>: the HTTP cache
    std::string cookies() const { return data + "/cookies.sqlite"; }
};

// The folders of an application identifier. An identifier that is empty or is not one folder
// name fails: the folders would be the user's data or cache home itself.
Result<WebDataFolders> web_data_folders(std::string_view identifier);

// Makes the folder (and any missing parent) 0700 and takes group and other access off
// everything already below it. Each folder of the tree gets a default ACL that gives only the
// owner access, so what the engine's processes create later is 0600 (folders 0700) whatever
// their umask; the process's umask, which the user's own files keep, is left alone. Where the
// file system keeps no ACLs the tree is still private through its folders' modes.
Result<void> make_private_tree(const std::string& folder);

}  // namespace platform::desktop
