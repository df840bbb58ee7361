// A window's top-level document that cannot be loaded: the log says so, the framework's own
// page names the host and the error, and the address is loaded again on Retry or when the
// network comes back.

#include "platform/desktop/gtk/load_failures.hpp"

#include "platform/desktop/gtk/desktop.hpp"
#include "platform/plugins/log/log.hpp"

#include <string>
#include <utility>
#include <vector>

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

// The engine hands on the network library's errors in their own domains; its own network
// domain also names a failed transport. Its policy, plugin and download errors, and its
// network codes for a cancelled load, an unknown scheme or a missing file, say that the load
// was not one the window shows.
bool is_outage(const GError* error) {
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
               error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
    }
    return error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR ||
           error->domain == SOUP_SESSION_ERROR;
}

}  // namespace

std::optional<LoadFailure> load_outage(const char* uri, const GError* error) {
    std::string url = text_or_empty(uri);
    if (!error || !is_web_address(url) || !is_outage(error)) return std::nullopt;
    return LoadFailure{std::move(url), kind_of(error), text_or_empty(error->message)};
}

std::string certificate_problems(GTlsCertificateFlags errors) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> kWords[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "is not issued by a trusted authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "is for another name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "uses an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "could not be checked"},
    };
    std::vector<const char*> found;
    for (const auto& [flag, words] : kWords) {
        if (errors & flag) found.push_back(words);
    }
    if (found.empty()) return "The certificate is not accepted.";
    std::string text = "The certificate";
    for (std::size_t i = 0; i < found.size(); ++i) {
        text += i == 0 ? " " : i + 1 == found.size() ? " and " : ", ";
        text += found[i];
    }
    return text + ".";
}

void GtkDesktop::show_load_failure(WindowRecord* r, const LoadFailure& failure) {
    log(LogLevel::warn, "desktop",
        "window `" + r->label + "` cannot load " + load_failure_host(failure.url) + ": " +
            failure.detail);
    show_failure_page(r, failure);
}

void GtkDesktop::show_failure_page(WindowRecord* r, const LoadFailure& failure) {
    r->offline.url = failure.url;
    r->offline.kind = failure.kind;
    r->offline.starting = true;
    webkit_web_view_load_alternate_html(r->view, load_failure_page(failure).c_str(),
                                        failure.url.c_str(),
                                        std::string(kLoadFailureBaseUri).c_str());
}

// Called for the top-level document only. Whatever failed, the engine's own error page never
// replaces the document: only an outage gets the agent's page.
gboolean GtkDesktop::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer data) {
    if (auto failure = load_outage(uri, error)) {
        show_load_failure(static_cast<WindowRecord*>(data), *failure);
    }
    return TRUE;
}

// A certificate that is not accepted fails the load like an unreachable host: the page offers
// no way past it, since the document would get the agent's services.
gboolean GtkDesktop::on_load_failed_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
    const std::string url = text_or_empty(uri);
    if (is_web_address(url)) {
        show_load_failure(static_cast<WindowRecord*>(data),
                          {url, LoadFailureKind::not_trusted, certificate_problems(errors)});
    }
    return TRUE;
}

void GtkDesktop::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (!available) return;
    for (const auto& [label, r] : static_cast<GtkDesktop*>(data)->windows_) {
        if (!r->offline.shown || !reloads_when_network_returns(r->offline.kind) ||
            !is_web_address(r->offline.url)) {
            continue;
        }
        r->offline.shown = false;
        log(LogLevel::info, "desktop",
            "the network changed: window `" + label + "` loads " +
                load_failure_host(r->offline.url) + " again");
        webkit_web_view_load_uri(r->view, r->offline.url.c_str());
    }
}

}  // namespace platform::desktop::gtk
