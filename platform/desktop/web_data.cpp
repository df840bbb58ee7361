/*
 * Finds where a web view's lasting data and cache go for an application identifier, and makes such
 * a folder tree private. The root is created if needed, resolved to its real path and set to mode
 * 0700; every folder and regular file below it loses its group and other permission bits. Each
 * folder also gets a default POSIX ACL giving only the owner access, so that entries created in it
 * later start private, until the file system reports that it keeps no ACLs, after which only the
 * modes are changed.
 */
#include "platform/desktop/web_data.hpp"

#include "platform/base/os_error.hpp"
#include "platform/base/private_folders.hpp"
#include "platform/plugins/path/folders.hpp"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace platform::desktop {
namespace {

namespace fs = std::filesystem;

// The kernel's form of an ACL that gives the owner everything and nobody else anything.
struct OwnerOnlyAcl {
    // The extended attribute's layout: a 4-byte version header followed by three 8-byte entries,
    // 28 bytes that the static_assert below checks.
    posix_acl_xattr_header header;
    posix_acl_xattr_entry entries[3];
};

// False once the file system has said that it keeps no ACLs.
bool set_owner_only_default_acl(const fs::path& folder) {
    // Every field is stored little-endian, as the attribute format requires, and these owner,
    // group and other entries carry no user or group id.
    const auto entry = [](std::uint16_t tag, std::uint16_t perm) {
        return posix_acl_xattr_entry{htole16(tag), htole16(perm),
                                     htole32(static_cast<std::uint32_t>(ACL_UNDEFINED_ID))};
    };
    const OwnerOnlyAcl acl{{htole32(POSIX_ACL_XATTR_VERSION)},
                           {entry(ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE),
                            entry(ACL_GROUP_OBJ, 0), entry(ACL_OTHER, 0)}};
    static_assert(sizeof acl == 28);
    // The ACL goes on as the folder's default, which entries created inside it inherit.
    if (::setxattr(folder.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0) {
        return true;
    }
    // Any failure other than the two unsupported-operation codes still returns true, so later
    // folders keep trying; only those codes turn the ACLs off for the rest of the walk.
    return errno != ENOTSUP && errno != EOPNOTSUPP;
}

// Group and other access off; an entry that cannot be changed (not the user's) stays as it is.
void owner_only(const fs::path& path, fs::perms perms) {
    // Paths that already have no group or other bits are skipped; a failure to change one is
    // ignored, so a path the user cannot change keeps its mode.
    constexpr fs::perms others = fs::perms::group_all | fs::perms::others_all;
    if ((perms & others) == fs::perms::none) return;
    std::error_code ignored;
    fs::permissions(path, others, fs::perm_options::remove, ignored);
}

}  // namespace

Result<WebDataFolders> web_data_folders(std::string_view identifier) {
    // Empty, ".", ".." and anything holding a slash are refused, so the identifier is always
    // exactly one folder name below each home.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string_view::npos) {
        return fail("the identifier `" + std::string(identifier) + "` is not a folder name");
    }
    auto data = plugins::folder_path(plugins::Folder::appdata, identifier);
    if (!data) return fail(std::move(data).error());
    auto cache = plugins::folder_path(plugins::Folder::appcache, identifier);
    if (!cache) return fail(std::move(cache).error());
    return WebDataFolders{std::move(data).value(), std::move(cache).value()};
}

Result<void> make_private_tree(const std::string& folder) {
    // A failure to create the folders is handed back unchanged.
    if (auto made = make_missing_folders(folder); !made) return made;
    std::error_code error;
    // canonical resolves symlinks, so the mode and ACLs are set on the real folder, and a path
    // that does not resolve fails here.
    const fs::path root = fs::canonical(folder, error);
    if (error || !fs::is_directory(root, error)) return fail(folder + " is not a folder");
    if (::chmod(root.c_str(), 0700) != 0) {
        return fail("cannot make " + folder + " private: " + last_os_error_text());
    }
    bool acls = set_owner_only_default_acl(root);
    // The walk stops at the first error from the iterator itself; folders that cannot be opened
    // are skipped instead of ending it.
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        // symlink_status does not follow links, so a symlink matches neither branch below and
        // whatever it points to is left alone; an entry whose status cannot be read is skipped.
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            error.clear();
            continue;
        }
        if (fs::is_directory(status)) {
            owner_only(it->path(), status.permissions());
            // Once a folder reports no ACL support, no further folder is tried.
            if (acls) acls = set_owner_only_default_acl(it->path());
        } else if (fs::is_regular_file(status)) {
            owner_only(it->path(), status.permissions());
        }
    }
    return {};
}

}  // namespace platform::desktop
