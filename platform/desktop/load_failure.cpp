/*
 * Builds what the agent shows when a top-level document cannot be loaded, and decides when such a
 * failure is retried by itself. A failure's URL is reduced to its host, which names it in a plain
 * sentence chosen by the failure kind. The sentence, the engine's detail and the URL are escaped
 * and set into one self-contained HTML page whose Retry button loads the URL again. Separately,
 * take_reload keeps a sliding record of recent reloads per window and refuses one once the span
 * already holds kReloadsAfterEnd of them.
 */
#include "platform/desktop/load_failure.hpp"

#include "platform/url/url.hpp"

namespace platform::desktop {
namespace {

// Each of the five characters that can end element text or a quoted attribute becomes an entity,
// so failure text can sit in the page's body and in the double-quoted data-url attribute; the
// reserve is only a lower bound, since entities lengthen the output.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// An unparsable URL counts as no web address; any scheme other than exactly "http" or "https" is
// refused too.
bool is_web_address(std::string_view url) {
    auto parsed = url::parse_url(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// Only a certificate failure and a stopped page are left alone when the network returns; every
// other kind, other included, is retried.
bool reloads_when_network_returns(LoadFailureKind kind) {
    return kind != LoadFailureKind::not_trusted && kind != LoadFailureKind::stopped;
}

std::string load_failure_host(std::string_view url) {
    auto parsed = url::parse_url(url);
    if (!parsed) return std::string(url);
    std::string host = url::hostname(*parsed);
    return host.empty() ? std::string(url) : host;
}

// The host is not escaped here; load_failure_page escapes the whole sentence when it places it.
std::string load_failure_sentence(const LoadFailure& failure) {
    const std::string host = load_failure_host(failure.url);
    switch (failure.kind) {
        case LoadFailureKind::name_not_found:
            return "The name " + host +
                   " could not be looked up. This computer may be offline, or its name server "
                   "cannot be reached.";
        case LoadFailureKind::connection_refused:
            return host + " refused the connection. The service may be down for a moment.";
        case LoadFailureKind::network_unreachable:
            return "There is no network path to " + host + ". This computer may be offline.";
        case LoadFailureKind::timed_out:
            return host + " did not answer in time.";
        case LoadFailureKind::connection_lost:
            return "The connection to " + host + " was cut off before the page arrived.";
        case LoadFailureKind::not_trusted:
            return "The connection to " + host +
                   " is not secure: its certificate is not trusted, so the page was not loaded.";
        case LoadFailureKind::stopped:
            return "The page of " + host +
                   " stopped working again and again, so it is not loaded again by itself.";
        case LoadFailureKind::other:
            break;
    }
    // Reached for other, and for any kind without a case of its own.
    return host + " could not be loaded.";
}

std::string load_failure_page(const LoadFailure& failure) {
    // The host is escaped once up front because the heading built from it goes into both the title
    // and the h1 without further escaping.
    const std::string host = escaped(load_failure_host(failure.url));
    const std::string heading = failure.kind == LoadFailureKind::stopped
                                    ? "The page of " + host + " stopped working"
                                    : "Cannot reach " + host;
    const std::string by_itself =
        reloads_when_network_returns(failure.kind)
            ? "<p>The page loads again by itself when the network comes back.</p>\n"
            : "";
    // The address goes only into an attribute; the script is the same for every page.
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + heading +
           "</title>\n<style>body{font-family:sans-serif;margin:15vh auto;max-width:36em;"
           "padding:0 1em;color:#222}h1{font-size:1.4em}p.detail{color:#666;font-size:.9em}"
           "button{font-size:1em;padding:.4em 1.4em}</style></head>\n<body>\n<h1>" +
           heading + "</h1>\n<p id=\"reason\">" + escaped(load_failure_sentence(failure)) +
           "</p>\n<p class=\"detail\">" + escaped(failure.detail) + "</p>\n" + by_itself +
           "<button id=\"retry\" autofocus data-url=\"" + escaped(failure.url) +
           "\">Retry</button>\n<script>document.getElementById(\"retry\").onclick = (e) => "
           "location.assign(e.target.dataset.url);</script>\n</body></html>\n";
}

// A sliding window: with the span of two minutes and reloads at 0 s, 30 s and 90 s, a call at 150
// s drops the first two (150 and 120 s old, the limit counting as expired), finds one left,
// records 150 s and returns true; three reloads still inside the span give false.
bool take_reload(std::vector<std::chrono::steady_clock::time_point>& reloads,
                 std::chrono::steady_clock::time_point now) {
    std::erase_if(reloads, [now](auto at) { return now - at >= kReloadSpan; });
    if (reloads.size() >= kReloadsAfterEnd) return false;
    reloads.push_back(now);
    return true;
}

}  // namespace platform::desktop
