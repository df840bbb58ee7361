/* Reference for start-up and memory: the least a WebKitGTK program does to show one page in a
 * 1280x850 window. Usage: ref_min URL [SECONDS]. Exits 0 at load-finished, or SECONDS after
 * it when given, so its memory can be read at rest. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static int linger = -1;

static gboolean quit_loop(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (linger < 0)
        gtk_main_quit();
    else
        g_timeout_add_seconds((guint)linger, quit_loop, NULL);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2) linger = atoi(argv[2]);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
