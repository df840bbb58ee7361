#pragma once
// The agent's own page for a top-level document that could not be loaded: it names the host
// and the failure in plain words and offers to try again.

#include <string>
#include <string_view>

namespace platform::desktop {

enum class LoadFailureKind {
    name_not_found,       // the host name does not resolve
    connection_refused,   // nothing answers at the host's port
    network_unreachable,  // no route to the network or the host
    timed_out,
    connection_lost,  // closed or reset before an answer
    not_trusted,      // TLS: the server's certificate is not accepted
    other,
};

struct LoadFailure {
    std::string url;  // the address that failed
    LoadFailureKind kind = LoadFailureKind::other;
    std::string detail;  // the engine's own text of the error
};

// The page's address for the engine: a document of it has an opaque origin, which no page
// permission admits, so the bridge refuses every call made from it.
inline constexpr std::string_view kLoadFailureBaseUri = "about:blank";

// The URL's host name; the URL itself when it has none.
std::string load_failure_host(std::string_view url);

// The failure in plain words, naming the host.
std::string load_failure_sentence(const LoadFailure& failure);

// The whole page, every text from the failure escaped. Its Retry button loads the failed
// address again.
std::string load_failure_page(const LoadFailure& failure);

}  // namespace platform::desktop
