#pragma once
// The agent's own page for a top-level document that could not be loaded, or whose web process
// kept ending: it names the host and the failure in plain words and offers to try again.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

enum class LoadFailureKind {
    name_not_found,       // the host name does not resolve
    connection_refused,   // nothing answers at the host's port
    network_unreachable,  // no route to the network or the host
    timed_out,
    connection_lost,  // closed or reset before an answer
    not_trusted,      // TLS: the server's certificate is not accepted
    other,
    stopped,  // the page's web process ended again and again; it is no longer loaded by itself
};

struct LoadFailure {
    std::string url;  // the address that failed
    LoadFailureKind kind = LoadFailureKind::other;
    std::string detail;  // the engine's own text of the error
};

// The page's address for the engine: a document of it has an opaque origin, which no page
// permission admits, so the bridge refuses every call made from it.
inline constexpr std::string_view kLoadFailureBaseUri = "about:blank";

// Whether the window could show url as a document of its own: only http and https addresses
// are loaded again, by Retry or a change of the network.
bool is_web_address(std::string_view url);

// Whether a change of the network loads the address again: not under a certificate failure,
// nor for a page that was stopped.
bool reloads_when_network_returns(LoadFailureKind kind);

// The URL's host name; the URL itself when it has none.
std::string load_failure_host(std::string_view url);

// The failure in plain words, naming the host.
std::string load_failure_sentence(const LoadFailure& failure);

// The whole page, every text from the failure escaped. Its Retry button loads the failed
// address again.
std::string load_failure_page(const LoadFailure& failure);

// A window whose web process ended is loaded again at most kReloadsAfterEnd times within
// kReloadSpan, so that a process that dies at every load does not loop.
inline constexpr std::size_t kReloadsAfterEnd = 3;
inline constexpr std::chrono::minutes kReloadSpan{2};

// Takes a reload at now, given the times of the window's earlier ones (those older than the
// span are forgotten); false, and nothing recorded, when the window has none left.
bool take_reload(std::vector<std::chrono::steady_clock::time_point>& reloads,
                 std::chrono::steady_clock::time_point now);

}  // namespace platform::desktop
