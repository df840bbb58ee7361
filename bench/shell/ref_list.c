/* Reference for a big answer that is built on request: the least a WebKitGTK program does to
 * answer a page's listing of a folder. It shows URL in a 1280x850 window and answers POSTs to
 * refipc://localhost/big by listing FOLDER itself, on the UI thread, at each call: readdir, one
 * fstatat per .ibt entry (a link described as itself), and the agent's JSON for it (an array
 * of {"path","name","size","modified_epoch"}); any other name with a short JSON string.
 * Usage: ref_list URL FOLDER. */
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include "ref_scheme.h"

static const char* folder_path = NULL;

/* The inside of a JSON string: quote, backslash and control characters escaped. The
 * benchmark's names are ASCII, so nothing else needs care. */
static void append_json_text(GString* out, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            g_string_append_c(out, '\\');
            g_string_append_c(out, *c);
        } else if ((unsigned char)*c < 0x20) {
            g_string_append_printf(out, "\\u%04x", (unsigned)*c);
        } else {
            g_string_append_c(out, *c);
        }
    }
}

static int is_ibt_name(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot != NULL && dot != name && strcmp(dot + 1, "ibt") == 0;
}

static GString* list_folder(void) {
    GString* out = g_string_new("[");
    DIR* dir = opendir(folder_path);
    if (dir == NULL) return g_string_append_c(out, ']');
    const struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (!is_ibt_name(entry->d_name)) continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            memset(&st, 0, sizeof st);
        if (out->len > 1) g_string_append_c(out, ',');
        g_string_append(out, "{\"path\":\"");
        append_json_text(out, folder_path);
        g_string_append_c(out, '/');
        append_json_text(out, entry->d_name);
        g_string_append(out, "\",\"name\":\"");
        append_json_text(out, entry->d_name);
        g_string_append_printf(out, "\",\"size\":%lld,\"modified_epoch\":%lld}",
                               (long long)st.st_size,
                               (long long)(st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0));
    }
    closedir(dir);
    return g_string_append_c(out, ']');
}

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    gsize length;
    char* body;
    if (path != NULL && strstr(path, "big") != NULL) {
        GString* listing = list_folder();
        length = listing->len;
        body = g_string_free(listing, FALSE);
    } else {
        body = g_strdup("\"/root/Documents/iRacing/telemetry\"");
        length = strlen(body);
    }
    ref_answer(request, body, length, "application/json");
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    folder_path = argv[2];
    gtk_init(&argc, &argv);
    ref_show(argv[1], on_request);
    return 0;
}
