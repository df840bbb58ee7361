/* Reference for the page bridge: the least a WebKitGTK program does to answer a page's calls.
 * It shows URL in a 1280x850 window and answers POSTs to refipc://localhost/<name> at once
 * from the UI process: "big" with a JSON string BYTES long, any other name with a short JSON
 * string, "listing" with the contents of LISTING (a prepared answer of the agent's shape),
 * "bytes" with RAW raw bytes (application/octet-stream). The page measures and reports to its
 * own server. Usage: ref_ipc URL BYTES [LISTING [RAW]]. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "ref_scheme.h"

static gsize big_bytes = 2;
static const char* listing_file = NULL;
static gsize raw_bytes = 0;

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    gsize length;
    char* body;
    const char* type = "application/json";
    if (path != NULL && strstr(path, "bytes") != NULL) {
        length = raw_bytes;
        body = g_malloc(length + 1);
        memset(body, 'b', length);
        type = "application/octet-stream";
    } else if (path != NULL && strstr(path, "listing") != NULL && listing_file != NULL &&
        g_file_get_contents(listing_file, &body, &length, NULL)) {
        /* body and length are set */
    } else if (path != NULL && strstr(path, "big") != NULL) {
        length = big_bytes;
        body = g_malloc(length);
        memset(body, 'a', length);
        body[0] = '"';
        body[length - 1] = '"';
    } else {
        body = g_strdup("\"/root/Documents/iRacing/telemetry\"");
        length = strlen(body);
    }
    ref_answer(request, body, length, type);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && atol(argv[2]) >= 2) big_bytes = (gsize)atol(argv[2]);
    if (argc > 3) listing_file = argv[3];
    if (argc > 4) raw_bytes = (gsize)atol(argv[4]);
    gtk_init(&argc, &argv);
    ref_show(argv[1], on_request);
    return 0;
}
