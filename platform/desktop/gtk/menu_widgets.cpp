// The GTK widgets that show a page menu's tree: built anew, or changed in place when the tree
// keeps its shape.

#include "platform/desktop/gtk/desktop.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::desktop::gtk {

namespace {

// What an item widget was built from, to tell whether a new tree can update it.
struct ItemShape {
    // The entry's key as it was at build time; same_shape compares it, so an item whose key
    // changed is rebuilt rather than updated in place.
    std::uint64_t key;
    MenuEntryKind kind;
    // Whether an image was packed into the item; update can only repaint an image that exists, so
    // gaining or losing an icon forces a rebuild.
    bool icon;
    // The accelerator in accelerator_text's form; make_item binds accelerators only while
    // building, so a changed accelerator forces a rebuild.
    std::string accelerator;
};
// Object-data key under which build_item attaches each item's ItemShape; g_object_set_data_full
// deletes the shape when the widget goes.
constexpr char kShapeKey[] = "agent-menu-shape";

// Four fixed modifier positions followed by the key name, so Ctrl+Shift with key "s" gives
// "cs--s"; no accelerator gives an empty string, which can never equal an encoded one of at least
// four characters.
std::string accelerator_text(const MenuEntryView& entry) {
    if (!entry.accelerator) return {};
    const auto& a = *entry.accelerator;
    return std::string{a.ctrl ? 'c' : '-', a.shift ? 's' : '-', a.alt ? 'a' : '-',
                       a.super ? 'w' : '-'} +
           a.key;
}

// Depth-first search for the first GtkAccelLabel: the widget itself, or one nested in containers
// such as the icon row's box; null when there is none.
GtkWidget* accel_label_in(GtkWidget* widget) {
    if (GTK_IS_ACCEL_LABEL(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    // The returned list is the caller's to free, but the children in it are not referenced, so
    // only the list is freed below.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) {
        found = accel_label_in(GTK_WIDGET(c->data));
    }
    g_list_free(children);
    return found;
}

// Same depth-first search as accel_label_in, for the item's GtkImage.
GtkWidget* image_in(GtkWidget* widget) {
    if (GTK_IS_IMAGE(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = image_in(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// The pixels are read as 8-bit RGBA with a row stride of width * 4, so icon.rgba must hold at
// least width * height * 4 bytes; g_bytes_new copies them.
void set_image(GtkImage* target, const RgbaImage& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    // The pixbuf keeps its own reference to the bytes, so ours can go now.
    g_bytes_unref(bytes);
    // Menu icons are 16 pixels; a larger picture is scaled down.
    GdkPixbuf* shown = pixbuf;
    // Either side over 16 scales to exactly 16x16 without keeping the aspect: a 32x16 icon becomes
    // 16x16, while a 12x12 one keeps its size.
    if (icon.width > 16 || icon.height > 16) {
        shown = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
        // The unscaled pixbuf is dropped, leaving `shown` as the one reference to release below.
        g_object_unref(pixbuf);
    }
    gtk_image_set_from_pixbuf(target, shown);
    // The image holds its own reference to the pixbuf, so ours is released.
    g_object_unref(shown);
}

// True only when the child count matches and every child carries an ItemShape equal to its entry,
// submenus included; a child that has no shape data makes it false.
bool same_shape(GtkMenuShell* shell, const std::vector<MenuEntryView>& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    // The count check comes first, so the loop never reads items past their end.
    bool same = g_list_length(children) == items.size();
    std::size_t i = 0;
    for (GList* c = children; c && same; c = c->next, ++i) {
        const auto& entry = items[i];
        auto* shape = static_cast<ItemShape*>(g_object_get_data(G_OBJECT(c->data), kShapeKey));
        same = shape && shape->key == entry.key && shape->kind == entry.kind &&
               shape->icon == entry.icon.has_value() &&
               shape->accelerator == accelerator_text(entry);
        // A submenu matches only if its whole subtree matches too.
        if (same && entry.kind == MenuEntryKind::submenu) {
            GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data));
            same = sub && same_shape(GTK_MENU_SHELL(sub), entry.items);
        }
    }
    g_list_free(children);
    return same;
}

// Assumes same_shape held, so children and entries line up index for index with the same kinds; it
// changes only sensitivity, label text, check state, icon pixels and submenu contents, never
// adding or removing widgets.
void update(GtkMenuShell* shell, const std::vector<MenuEntryView>& items) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    std::size_t i = 0;
    for (GList* c = children; c; c = c->next, ++i) {
        const auto& entry = items[i];
        GtkWidget* item = GTK_WIDGET(c->data);
        // A separator has nothing that can change.
        if (entry.kind == MenuEntryKind::separator) continue;
        gtk_widget_set_sensitive(item, entry.enabled);
        if (GtkWidget* label = accel_label_in(item)) {
            // The label is set and "label" notified only when the text differs, so an unchanged
            // item sends no notification.
            if (text_or_empty(gtk_label_get_text(GTK_LABEL(label))) != entry.text) {
                gtk_label_set_text(GTK_LABEL(label), entry.text.c_str());
                // Hosts over dbusmenu follow the item's own label property.
                g_object_notify(G_OBJECT(item), "label");
            }
        }
        if (entry.kind == MenuEntryKind::check) {
            // This emits "activate"; fill raises updating_ around update so that on_page_item
            // ignores it.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        }
        if (entry.icon) {
            if (GtkWidget* image = image_in(item)) set_image(GTK_IMAGE(image), *entry.icon);
        }
        // same_shape already proved the submenu exists and matches.
        if (entry.kind == MenuEntryKind::submenu) {
            update(GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))), entry.items);
        }
    }
    g_list_free(children);
}

}  // namespace

// A menu whose items are the same ones as before changes its widgets in place, so a host's
// view of it (dbusmenu ids, an open menu) stays; any other change builds it anew.
void GtkDesktop::fill(GtkMenuShell* shell, const std::vector<MenuEntryView>& items,
                      const MenuPlace& place, const std::string& window, GtkAccelGroup* accel) {
    // An empty list always takes the rebuild path, which destroys every child and appends nothing;
    // that is how clear_menu empties a tray menu.
    if (!items.empty() && same_shape(shell, items)) {
        updating_ = true;
        update(shell, items);
        updating_ = false;
        return;
    }
    // Destroying the old items frees their ItemShape and ItemActivation through the destroy
    // notifies.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    for (const auto& entry : items) {
        gtk_menu_shell_append(shell, build_item(entry, place, window, accel));
    }
    // Newly built items are hidden until shown.
    gtk_widget_show_all(GTK_WIDGET(shell));
}

// Every item that fill or a submenu appends comes through here, so each carries the ItemShape that
// same_shape later reads.
GtkWidget* GtkDesktop::build_item(const MenuEntryView& entry, const MenuPlace& place,
                                  const std::string& window, GtkAccelGroup* accel) {
    GtkWidget* item = make_item(entry, place, window, accel);
    g_object_set_data_full(
        G_OBJECT(item), kShapeKey,
        new ItemShape{entry.key, entry.kind, entry.icon.has_value(), accelerator_text(entry)},
        [](gpointer p) { delete static_cast<ItemShape*>(p); });
    return item;
}

GtkWidget* GtkDesktop::make_item(const MenuEntryView& entry, const MenuPlace& place,
                                 const std::string& window, GtkAccelGroup* accel) {
    // A separator returns before any handler is connected, so it never activates anything.
    if (entry.kind == MenuEntryKind::separator) return gtk_separator_menu_item_new();
    GtkWidget* item = nullptr;
    if (entry.kind == MenuEntryKind::check) {
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // Before the handler is connected: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    } else if (entry.icon) {
        // Icon items pack the image and an accel label in a horizontal box with 6 pixels between
        // them; linking the label to the item lets accelerators added to the item show in that
        // label.
        item = gtk_menu_item_new();
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* image = gtk_image_new();
        set_image(GTK_IMAGE(image), *entry.icon);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
        GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), row);
    } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.accelerator) {
        // An unknown key name gives GDK_KEY_VoidSymbol, and then no accelerator is set at all.
        const guint key = gdk_keyval_from_name(entry.accelerator->key.c_str());
        const auto mods =
            static_cast<GdkModifierType>((entry.accelerator->ctrl ? GDK_CONTROL_MASK : 0) |
                                         (entry.accelerator->shift ? GDK_SHIFT_MASK : 0) |
                                         (entry.accelerator->alt ? GDK_MOD1_MASK : 0) |
                                         (entry.accelerator->super ? GDK_SUPER_MASK : 0));
        if (key != GDK_KEY_VoidSymbol && key != 0) {
            // With a group, as render_bar passes for window bars, the key really activates the
            // item; popups and trays pass none, so the keys are only drawn in the label.
            if (accel) {
                gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
            } else if (GtkWidget* label = accel_label_in(item)) {
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
            }
        }
    }
    // A submenu item gets no activate handler; its children are built through build_item, so they
    // carry shapes as well.
    if (entry.kind == MenuEntryKind::submenu) {
        GtkWidget* sub = gtk_menu_new();
        for (const auto& child : entry.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(child, place, window, accel));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        return item;
    }
    // Each item owns its own copy of the activation; checked starts empty and is filled in by
    // on_page_item.
    auto* activation =
        new ItemActivation{this, place, entry.key, entry.action, window, std::nullopt};
    // The destroy notify deletes the activation when the handler is disconnected, which includes
    // the item being destroyed.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_page_item), activation,
        [](gpointer p, GClosure*) { delete static_cast<ItemActivation*>(p); }, GConnectFlags{});
    return item;
}

}  // namespace platform::desktop::gtk
