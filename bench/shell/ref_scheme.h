/* What the page-bridge reference programs share: answering a request of the refipc scheme, and
 * showing URL in a 1280x850 window with that scheme registered. */
#ifndef BENCH_SHELL_REF_SCHEME_H
#define BENCH_SHELL_REF_SCHEME_H

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Answers the request with body (LENGTH bytes, released with g_free) of the given type. */
static void ref_answer(WebKitURISchemeRequest* request, char* body, gsize length,
                       const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)length);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

/* Registers refipc with on_request, shows url and runs the main loop; gtk_init first. */
static void ref_show(const char* url, WebKitURISchemeRequestCallback on_request) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "refipc", on_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "refipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "refipc");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_main();
}

#endif
