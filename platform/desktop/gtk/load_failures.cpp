// A window's top-level document that cannot be loaded: the log says so, the framework's own
// page names the host and the error, and the address is loaded again on Retry or when the
// network comes back.

#include "platform/desktop/gtk/desktop.hpp"

#include "platform/plugins/log/log.hpp"

#include <string>
#include <utility>

namespace platform::desktop::gtk {

namespace {

LoadFailureKind kind_of(const GError* error) {
    if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::name_not_found;
    if (error->domain == G_TLS_ERROR) return LoadFailureKind::not_trusted;
    if (error->domain != G_IO_ERROR) return LoadFailureKind::other;
    switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
            return LoadFailureKind::connection_refused;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
            return LoadFailureKind::network_unreachable;
        case G_IO_ERROR_TIMED_OUT:
            return LoadFailureKind::timed_out;
        case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe
        case G_IO_ERROR_NOT_CONNECTED:
            return LoadFailureKind::connection_lost;
        default:
            return LoadFailureKind::other;
    }
}

// What is wrong with the certificate, in the words of its flags.
std::string certificate_problems(GTlsCertificateFlags errors) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> kWords[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "it is not issued by a trusted authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is for another name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "it could not be checked"},
    };
    std::string text;
    for (const auto& [flag, words] : kWords) {
        if (!(errors & flag)) continue;
        text += text.empty() ? "The certificate: " : "; ";
        text += words;
    }
    return text.empty() ? "The certificate is not accepted." : text + ".";
}

}  // namespace

void GtkDesktop::show_load_failure(WindowRecord* r, const LoadFailure& failure) {
    log(LogLevel::warn, "desktop",
        "window `" + r->label + "` cannot load " + load_failure_host(failure.url) + ": " +
            failure.detail);
    r->offline.url = failure.url;
    r->offline.starting = true;
    webkit_web_view_load_alternate_html(r->view, load_failure_page(failure).c_str(),
                                        failure.url.c_str(),
                                        std::string(kLoadFailureBaseUri).c_str());
}

// Called for the top-level document only. A load that was cancelled, or that became a
// download or was stopped by a policy decision, did not fail.
gboolean GtkDesktop::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer data) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    show_load_failure(static_cast<WindowRecord*>(data),
                      {text_or_empty(uri), kind_of(error), text_or_empty(error->message)});
    return TRUE;
}

// A certificate that is not accepted fails the load like an unreachable host: the page offers
// no way past it, since the document would get the agent's services.
gboolean GtkDesktop::on_load_failed_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
    show_load_failure(
        static_cast<WindowRecord*>(data),
        {text_or_empty(uri), LoadFailureKind::not_trusted, certificate_problems(errors)});
    return TRUE;
}

void GtkDesktop::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (!available) return;
    for (const auto& [label, r] : static_cast<GtkDesktop*>(data)->windows_) {
        if (!r->offline.shown) continue;
        r->offline.shown = false;
        log(LogLevel::info, "desktop",
            "the network changed: window `" + label + "` loads " +
                load_failure_host(r->offline.url) + " again");
        webkit_web_view_load_uri(r->view, r->offline.url.c_str());
    }
}

}  // namespace platform::desktop::gtk
