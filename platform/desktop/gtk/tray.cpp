// The application's tray icon with its menu, and the extra tray icons pages set up.

#include "platform/desktop/gtk/desktop.hpp"

#include "platform/plugins/log/log.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher that does not answer in this time shows nothing either.
constexpr int kWatcherTimeoutMs = 3000;

// Whether a StatusNotifierWatcher is on the session bus and says that a host shows its items.
// Asked of the bus when needed: the indicator reports its connection only once the watcher has
// answered its registration, and never when the watcher has no host.
bool watcher_shows_items() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool shows =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return shows;
}

// The X11 system tray (XEmbed) of the default screen, whose manager owns this selection; the
// indicator library docks a status icon there while no watcher takes its item.
std::string system_tray_selection(GdkDisplay* display) {
    return "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(
                                      gdk_display_get_default_screen(display)));
}

GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

bool system_tray_present() {
    GdkDisplay* display = x11_display();
    if (!display) return false;
    const Atom selection =
        gdk_x11_get_xatom_by_name_for_display(display, system_tray_selection(display).c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), selection) != None;
}

// While no notification-area host is connected, the indicator library falls back to a status
// icon and looks for the indicator's folder in the default icon theme's search path; when the
// folder is missing that scan reads past the end of the list. Adding the folder first, as the
// library would after its scan, keeps the scan inside the list.
void add_icon_search_folder(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], folder.c_str()) == 0;
    g_strfreev(path);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

Result<MenuItemRef> GtkDesktop::create_menu_item(std::string_view id, std::string_view text,
                                                 bool enabled,
                                                 std::optional<std::string> accelerator) {
    require_main_thread("create_menu_item");
    static_cast<void>(accelerator);  // a tray menu shows no accelerators
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
    gtk_widget_set_sensitive(item, enabled);
    g_object_ref_sink(item);
    const std::string key(id);
    if (auto old = items_.find(key); old != items_.end()) g_object_unref(old->second);
    items_[key] = item;
    return MenuItemRef{key};
}

Result<MenuRef> GtkDesktop::create_menu(const std::vector<MenuItemRef>& items) {
    require_main_thread("create_menu");
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    std::vector<std::string> ids;
    for (const auto& ref : items) {
        auto it = items_.find(ref.id);
        if (it == items_.end()) {
            g_object_unref(menu);
            return fail("no menu item `" + ref.id + "`");
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), it->second);
        ids.push_back(ref.id);
    }
    gtk_widget_show_all(menu);
    const std::uint64_t id = next_menu_++;
    menus_[id] = Menu{GTK_MENU(menu), std::move(ids)};
    return MenuRef{id};
}

Result<void> GtkDesktop::build_tray(const AppHandle& app, TraySpec spec) {
    require_main_thread("build_tray");
    auto menu = menus_.find(spec.menu.id);
    if (menu == menus_.end()) return fail("no such menu");
    if (tray_) return fail("the application has a tray icon already");
    tray_handler_ = std::move(spec.on_menu_event);
    tray_app_ = std::make_unique<AppHandle>(app);
    if (spec.icon) tray_image_ = write_tray_image(*spec.icon, identifier());
    const std::string id = "tray_icon_" + std::to_string(::getpid());
    tray_ = tray_image_
                ? (add_icon_search_folder(tray_image_->folder),
                   app_indicator_new_with_path(id.c_str(), "tray-icon",
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                               tray_image_->folder.c_str()))
                : app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray_) return fail("the tray icon could not be created");
    for (const auto& item_id : menu->second.ids) {
        auto* entry = new MenuEntry{this, item_id};
        g_signal_connect_data(
            items_.at(item_id), "activate", G_CALLBACK(on_menu_activate), entry,
            [](gpointer p, GClosure*) { delete static_cast<MenuEntry*>(p); }, GConnectFlags{});
    }
    tray_host_gone_ = std::move(spec.on_host_gone);
    g_signal_connect(tray_, "connection-changed", G_CALLBACK(on_tray_connection), this);
    watch_tray_hosts();
    app_indicator_set_menu(tray_, menu->second.menu);
    app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

bool GtkDesktop::tray_visible() const {
    require_main_thread("tray_visible");
    return tray_ && tray_host_present();
}

// A host is whatever shows the icon: a watcher with a host, or, while no watcher took the item,
// a system tray that the indicator's status icon docks in.
bool GtkDesktop::tray_host_present() const {
    if (watcher_shows_items()) return true;
    return !tray_connected_ && system_tray_present();
}

// Besides the indicator's own signal, what tells of a host that comes or goes: the watcher's
// hosts registering and leaving, and the system tray's selection changing hands.
void GtkDesktop::watch_tray_hosts() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        watcher_signals_ = g_dbus_connection_signal_subscribe(
            bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_watcher_signal, this, nullptr);
        watcher_bus_ = bus;
    }
    if (GdkDisplay* display = x11_display()) {
        system_tray_ = gtk_clipboard_get_for_display(
            display, gdk_atom_intern(system_tray_selection(display).c_str(), FALSE));
        g_signal_connect(system_tray_, "owner-change", G_CALLBACK(on_system_tray_change), this);
    }
}

void GtkDesktop::stop_watching_tray_hosts() {
    if (watcher_bus_) {
        g_dbus_connection_signal_unsubscribe(watcher_bus_, watcher_signals_);
        g_object_unref(watcher_bus_);
        watcher_bus_ = nullptr;
    }
    if (system_tray_) g_signal_handlers_disconnect_by_data(system_tray_, this);
    system_tray_ = nullptr;
}

// Logs each change of whether a host shows the icon; a host that went, leaving none, is told to
// the application, whose hidden windows could otherwise not come back.
void GtkDesktop::tray_host_changed() {
    const bool shown = tray_host_present();
    if (tray_shown_ == shown) return;
    const bool lost = tray_shown_.value_or(false);
    tray_shown_ = shown;
    log(LogLevel::info, "desktop",
        shown ? "the tray icon is shown" : "no notification-area host shows the tray icon");
    if (lost && !shown && tray_host_gone_) tray_host_gone_(*tray_app_);
}

Result<void> GtkDesktop::apply_tray(std::string_view id, const TrayState& state) {
    require_main_thread("apply_tray");
    auto it = extra_trays_.find(id);
    if (it == extra_trays_.end()) {
        ExtraTray made;
        made.indicator = app_indicator_new(std::string(id).c_str(), "",
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!made.indicator) return fail("the tray icon could not be created");
        // Hosts show an item only with a menu.
        made.menu = GTK_MENU(gtk_menu_new());
        g_object_ref_sink(made.menu);
        app_indicator_set_menu(made.indicator, made.menu);
        it = extra_trays_.emplace(std::string(id), std::move(made)).first;
    }
    ExtraTray& tray = it->second;
    if (state.icon) {
        auto image = write_tray_image(*state.icon, identifier());
        if (!image) return fail("the tray icon's image could not be written");
        add_icon_search_folder(image->folder);
        app_indicator_set_icon_theme_path(tray.indicator, image->folder.c_str());
        app_indicator_set_icon_full(tray.indicator, "tray-icon",
                                    state.tooltip ? state.tooltip->c_str() : "");
        if (tray.image) tray.image->remove();
        tray.image = std::move(image);
    }
    app_indicator_set_title(tray.indicator, state.title ? state.title->c_str() : nullptr);
    app_indicator_set_status(
        tray.indicator, state.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

void GtkDesktop::remove_tray(std::string_view id) {
    require_main_thread("remove_tray");
    std::erase_if(page_menus_, [&](const PageMenu& m) {
        return m.place.kind == MenuPlaceKind::tray && m.place.target == id;
    });
    auto it = extra_trays_.find(id);
    if (it == extra_trays_.end()) return;
    if (it->second.image) it->second.image->remove();
    g_object_unref(it->second.indicator);
    g_object_unref(it->second.menu);
    extra_trays_.erase(it);
}

void GtkDesktop::on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<MenuEntry*>(data);
    GtkDesktop* self = entry->desktop;
    if (self->tray_handler_) self->tray_handler_(*self->tray_app_, entry->id);
}

void GtkDesktop::on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    self->tray_connected_ = connected != FALSE;
    self->tray_host_changed();
}

void GtkDesktop::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* signal, GVariant*, gpointer data) {
    if (g_str_has_prefix(signal, "StatusNotifierHost")) {
        static_cast<GtkDesktop*>(data)->tray_host_changed();
    }
}

void GtkDesktop::on_system_tray_change(GtkClipboard*, GdkEvent*, gpointer data) {
    static_cast<GtkDesktop*>(data)->tray_host_changed();
}

}  // namespace platform::desktop::gtk
