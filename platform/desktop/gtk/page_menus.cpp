// Page menus in their places: popups over a window, window and app menu bars, tray icons; and
// what an activated item does.

#include "platform/desktop/gtk/desktop.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace platform::desktop::gtk {

// Checks that the place can be used, then stores the menu and its handler in the single PageMenu
// for that place, creating one if needed, and either pops it up or renders it in place.
Result<void> GtkDesktop::show_menu(const MenuPlace& place, const MenuView& menu,
                                   MenuActivate on_activate, std::optional<Point> at) {
    require_main_thread("show_menu");
    WindowRecord* record = nullptr;
    // Popups and window bars need a known window with a web view; app bars and trays look up no
    // window here.
    if (place.kind == MenuPlaceKind::popup || place.kind == MenuPlaceKind::window_bar) {
        record = find(place.target);
        if (!record || !record->view) return fail(no_window(place.target));
    }
    // record is non-null here, because the popup case was checked above.
    if (place.kind == MenuPlaceKind::popup && !gtk_widget_get_mapped(GTK_WIDGET(record->window))) {
        return fail("the window `" + place.target + "` is not shown");
    }
    if (place.kind == MenuPlaceKind::tray && !extra_trays_.contains(place.target)) {
        return fail("no tray icon `" + place.target + "`");
    }
    PageMenu* entry = page_menu(place);
    if (!entry) {
        page_menus_.push_back(PageMenu{place, {}, {}, nullptr});
        entry = &page_menus_.back();
    }
    entry->place = place;
    entry->view = menu;
    entry->on_activate = std::move(on_activate);
    if (place.kind == MenuPlaceKind::popup) return pop_up(*entry, *record, at);
    render(*entry);
    return {};
}

// Only places already set up by show_menu can be refreshed; a popup that is not currently visible
// just keeps the new view for its next pop_up.
void GtkDesktop::refresh_menu(const MenuPlace& place, const MenuView& menu) {
    require_main_thread("refresh_menu");
    PageMenu* entry = page_menu(place);
    if (!entry) return;
    entry->view = menu;
    if (place.kind == MenuPlaceKind::popup &&
        !(entry->popup && gtk_widget_get_visible(entry->popup))) {
        return;
    }
    render(*entry);
}

// The entry is taken out before restoring, so restore_bar no longer finds it: clearing a window
// bar falls back to the app bar when there is one, and clearing the app bar removes bars that have
// no menu of their own.
void GtkDesktop::clear_menu(const MenuPlace& place) {
    require_main_thread("clear_menu");
    auto it = std::find_if(page_menus_.begin(), page_menus_.end(),
                           [&](const PageMenu& m) { return m.place == place; });
    if (it == page_menus_.end()) return;
    PageMenu gone = std::move(*it);
    page_menus_.erase(it);
    switch (place.kind) {
        case MenuPlaceKind::popup:
            drop_popup(gone);
            break;
        case MenuPlaceKind::window_bar:
            if (WindowRecord* record = find(place.target)) restore_bar(*record);
            break;
        case MenuPlaceKind::app_bar:
            for (const auto& [label, record] : windows_) restore_bar(*record);
            break;
        case MenuPlaceKind::tray:
            if (auto tray = extra_trays_.find(place.target); tray != extra_trays_.end()) {
                // fill with an empty list takes its rebuild path, leaving the tray menu with no
                // items.
                fill(GTK_MENU_SHELL(tray->second.menu), {}, place, place.window, nullptr);
            }
            break;
    }
}

GtkDesktop::PageMenu* GtkDesktop::page_menu(const MenuPlace& place) {
    for (auto& m : page_menus_) {
        if (m.place == place) return &m;
    }
    return nullptr;
}

void GtkDesktop::render(const PageMenu& m) {
    switch (m.place.kind) {
        case MenuPlaceKind::popup:
            if (m.popup)
                fill(GTK_MENU_SHELL(m.popup), m.view.items, m.place, m.place.target, nullptr);
            break;
        case MenuPlaceKind::window_bar:
            if (WindowRecord* record = find(m.place.target)) render_bar(*record, m);
            break;
        case MenuPlaceKind::app_bar:
            for (const auto& [label, record] : windows_) {
                // A window with its own window-bar menu keeps that bar; the app bar fills only the
                // others.
                if (!page_menu({MenuPlaceKind::window_bar, label, {}})) render_bar(*record, m);
            }
            break;
        case MenuPlaceKind::tray:
            if (auto tray = extra_trays_.find(m.place.target); tray != extra_trays_.end()) {
                fill(GTK_MENU_SHELL(tray->second.menu), m.view.items, m.place, m.place.window,
                     nullptr);
            }
            break;
    }
}

// The bar is made on first use and packed at the start of the window's box, with an accel group
// added once; restore_bar can destroy the bar but leaves the group on the window.
void GtkDesktop::render_bar(WindowRecord& record, const PageMenu& m) {
    if (!record.bar) {
        record.bar = gtk_menu_bar_new();
        gtk_box_pack_start(record.box, record.bar, FALSE, FALSE, 0);
        if (!record.accel) {
            record.accel = gtk_accel_group_new();
            gtk_window_add_accel_group(record.window, record.accel);
        }
    }
    fill(GTK_MENU_SHELL(record.bar), m.view.items, m.place, record.label, record.accel);
    gtk_widget_show_all(record.bar);
}

// The window's own bar wins, then the app bar; with neither, the bar widget is destroyed.
void GtkDesktop::restore_bar(WindowRecord& record) {
    if (page_menu({MenuPlaceKind::window_bar, record.label, {}})) return;
    if (const PageMenu* app_menu = page_menu({MenuPlaceKind::app_bar, {}, {}})) {
        render_bar(record, *app_menu);
        return;
    }
    if (record.bar) gtk_widget_destroy(record.bar);
    record.bar = nullptr;
}

// Always builds a new menu: ref_sink gives the PageMenu its own reference, which drop_popup
// releases after destroying the widget.
Result<void> GtkDesktop::pop_up(PageMenu& m, WindowRecord& record, std::optional<Point> at) {
    drop_popup(m);
    m.popup = gtk_menu_new();
    g_object_ref_sink(m.popup);
    gtk_menu_attach_to_widget(GTK_MENU(m.popup), GTK_WIDGET(record.window), nullptr);
    fill(GTK_MENU_SHELL(m.popup), m.view.items, m.place, record.label, nullptr);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk || !pointer) return fail("the window `" + record.label + "` is not shown");
    int x = 0, y = 0;
    // A given point is in the web view's coordinates and is translated to the window's, so if the
    // view sits 30 pixels down, (10, 20) becomes (10, 50); otherwise the pointer's current
    // position in the window is used.
    if (at) {
        // The page's position is in its own content area, below any menu bar.
        gtk_widget_translate_coordinates(GTK_WIDGET(record.view), GTK_WIDGET(record.window),
                                         static_cast<int>(std::lround(at->x)),
                                         static_cast<int>(std::lround(at->y)), &x, &y);
    } else {
        gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
    }
    // A menu pops up for an input event; a call from the page has none, so one is made.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event releases its window, hence the extra reference.
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    // Button 3 stands for a right click.
    trigger->button.button = 3;
    trigger->button.x = x;
    trigger->button.y = y;
    gdk_event_set_device(trigger, pointer);
    // A 1x1 rectangle with both gravities north-west puts the menu's top-left corner on the point.
    const GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(m.popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

// After this, popup is null, so render skips the popup until the next pop_up.
void GtkDesktop::drop_popup(PageMenu& m) {
    if (!m.popup) return;
    gtk_menu_popdown(GTK_MENU(m.popup));
    gtk_widget_destroy(m.popup);
    g_object_unref(m.popup);
    m.popup = nullptr;
}

// The activating signal is still running, and the page's answer renders the menu anew, so
// the activation is handed on from an idle callback.
void GtkDesktop::on_page_item(GtkMenuItem* item, gpointer data) {
    // A check item set to the page's state activates itself; that is no user's choice.
    if (static_cast<ItemActivation*>(data)->desktop->updating_) return;
    // The copy outlives the item: a re-render before the idle callback runs would destroy the item
    // and free the original; checked records the check item's state at the moment it was clicked.
    auto* later = new ItemActivation(*static_cast<ItemActivation*>(data));
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
        later->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    }
    g_idle_add(
        [](gpointer p) -> gboolean {
            std::unique_ptr<ItemActivation> a(static_cast<ItemActivation*>(p));
            a->desktop->activate(*a);
            return G_SOURCE_REMOVE;
        },
        later);
}

// Built-in actions run on the window directly; any other activation looks up the place's handler
// at the time it runs, so a click on a menu cleared in the meantime is dropped.
void GtkDesktop::activate(const ItemActivation& a) {
    if (a.action != MenuAction::none) return run_action(a.action, a.window);
    PageMenu* m = page_menu(a.place);
    if (!m || !m->on_activate) return;
    MenuActivate handler = m->on_activate;  // the handler may replace the place's menu
    handler(a.key, a.checked);
}

// An unknown window label does nothing; editing commands go to that window's web view.
void GtkDesktop::run_action(MenuAction action, const std::string& label) {
    WindowRecord* record = find(label);
    if (!record) return;
    auto edit = [&](const char* command) {
        webkit_web_view_execute_editing_command(record->view, command);
    };
    switch (action) {
        case MenuAction::none:
            break;
        case MenuAction::copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case MenuAction::cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case MenuAction::paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case MenuAction::select_all:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case MenuAction::undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case MenuAction::redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case MenuAction::minimize:
            gtk_window_iconify(record->window);
            break;
        case MenuAction::maximize:
            // The result is discarded: a menu click has nobody to report a failure to.
            static_cast<void>(window_action(label, {WindowActionKind::toggle_maximize}));
            break;
        case MenuAction::fullscreen: {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window));
            // Toggles from GDK's current state; a window not yet realized counts as not
            // fullscreen.
            const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            full ? gtk_window_unfullscreen(record->window) : gtk_window_fullscreen(record->window);
            break;
        }
        case MenuAction::close_window:
            // As with maximize, the result is discarded.
            static_cast<void>(request_close(label));
            break;
        case MenuAction::hide:
            gtk_widget_hide(GTK_WIDGET(record->window));
            break;
    }
}

// Drops the popup and window-bar menus of a window that is going away; app-bar and tray menus are
// kept, and drop_popup does nothing for a bar, whose popup is null.
void GtkDesktop::forget_window_menus(const std::string& label) {
    std::erase_if(page_menus_, [&](PageMenu& m) {
        const bool of_window =
            (m.place.kind == MenuPlaceKind::popup || m.place.kind == MenuPlaceKind::window_bar) &&
            m.place.target == label;
        if (of_window) drop_popup(m);
        return of_window;
    });
}

}  // namespace platform::desktop::gtk
