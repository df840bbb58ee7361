// The agent's one web context: every web view of the application is of it, so they share one
// session whose website data outlives the run.

#include "platform/desktop/gtk/desktop.hpp"

#include "platform/desktop/web_data.hpp"
#include "platform/plugins/log/log.hpp"

namespace platform::desktop::gtk {

namespace {

// The data and cache folders of the identifier, made private; an error when they cannot be.
Result<WebDataFolders> private_folders(std::string_view identifier) {
    auto folders = web_data_folders(identifier);
    if (!folders) return folders;
    if (auto made = make_private_tree(folders->data); !made) return fail(std::move(made).error());
    if (auto made = make_private_tree(folders->cache); !made) return fail(std::move(made).error());
    return folders;
}

}  // namespace

WebKitWebContext* GtkDesktop::web_context() {
    if (context_) return context_;
    // The folders are private before the engine's processes write anything into them. HSTS is
    // what sites said of themselves, not a cache: it stays beside the cookies (the property is
    // deprecated in favour of the base cache folder, which would put it there).
    const auto folders = private_folders(identifier());
    WebKitWebsiteDataManager* manager =
        folders
            ? webkit_website_data_manager_new(
                  "base-data-directory", folders->data.c_str(), "base-cache-directory",
                  folders->cache.c_str(), "hsts-cache-directory", folders->data.c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    if (folders) {
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager), folders->cookies().c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        log(LogLevel::warn, "desktop",
            "website data is kept for this run only: " + folders.error());
    }
    g_object_unref(manager);
    return context_;
}

}  // namespace platform::desktop::gtk
