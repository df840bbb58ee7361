// The web inspector of a web view, in debug builds only.

#include "platform/desktop/gtk/desktop.hpp"

#include <string>

namespace platform::desktop::gtk {

Result<void> GtkDesktop::toggle_devtools(std::string_view webview_label) {
    require_main_thread("toggle_devtools");
    auto* record = find(webview_label);
    if (!record || !record->view) {
        return fail("no web view labelled `" + std::string(webview_label) + "`");
    }
#ifdef NDEBUG
    // Release builds leave the developer tools off, as a window gets them by default.
    return {};
#else
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(record->view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(record->view);
    if (webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return {};
#endif
}

}  // namespace platform::desktop::gtk
