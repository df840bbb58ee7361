// The page a failed load of the main window shows, and which failures get it.

#include "platform/desktop/load_failure.hpp"
#include "platform/desktop/gtk/load_failures.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace {

using platform::desktop::is_web_address;
using platform::desktop::load_failure_page;
using platform::desktop::load_failure_sentence;
using platform::desktop::LoadFailure;
using platform::desktop::LoadFailureKind;
using platform::desktop::gtk::certificate_problems;
using platform::desktop::gtk::load_outage;

// The sentence appears only for the kinds where reloads_when_network_returns is true. The test
// checks that the page and that function agree.
constexpr char kByItself[] = "The page loads again by itself when the network comes back.";

TEST(LoadFailurePage, SaysInPlainWordsWhatWentWrongWithWhichHost) {
    struct Case {
        LoadFailureKind kind;
        std::string words;
    };
    // The sentence names just the host: "app.example:8443/?desktop=1" is reduced to "app.example",
    // with no scheme, port or query.
    const std::string url = "https://app.example:8443/?desktop=1";
    for (const Case& c :
         {Case{LoadFailureKind::name_not_found, "The name app.example could not be looked up."},
          Case{LoadFailureKind::connection_refused, "app.example refused the connection."},
          Case{LoadFailureKind::network_unreachable, "There is no network path to app.example."},
          Case{LoadFailureKind::timed_out, "app.example did not answer in time."},
          Case{LoadFailureKind::connection_lost, "The connection to app.example was cut off"},
          Case{LoadFailureKind::not_trusted, "its certificate is not trusted"},
          Case{LoadFailureKind::other, "app.example could not be loaded."},
          Case{LoadFailureKind::stopped,
               "The page of app.example stopped working again and "
               "again, so it is not loaded again by itself."}}) {
        // The third field is the engine's own error text, which the page shows alongside the plain
        // sentence.
        const LoadFailure failure{url, c.kind, "Engine text"};
        EXPECT_NE(load_failure_sentence(failure).find(c.words), std::string::npos)
            << load_failure_sentence(failure);
        const std::string page = load_failure_page(failure);
        // A stopped page gets its own title. Every other kind gets "Cannot reach" with the host.
        EXPECT_NE(page.find(c.kind == LoadFailureKind::stopped
                                ? "<title>The page of app.example stopped working</title>"
                                : "<title>Cannot reach app.example</title>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find(c.words), std::string::npos) << page;
        EXPECT_NE(page.find("Engine text"), std::string::npos);
        // The Retry control takes its target from a data-url attribute that holds the full failing
        // URL, port and query included.
        EXPECT_NE(page.find("data-url=\"" + url + "\""), std::string::npos) << "Retry's address";
        // A change of the network does not load the page again under a certificate failure,
        // nor one that was stopped: the page does not say it would.
        const bool by_itself =
            c.kind != LoadFailureKind::not_trusted && c.kind != LoadFailureKind::stopped;
        EXPECT_EQ(platform::desktop::reloads_when_network_returns(c.kind), by_itself);
        EXPECT_EQ(page.find(kByItself) != std::string::npos, by_itself) << page;
    }
    // An address without a host is named as it is.
    EXPECT_NE(load_failure_sentence({"data:,x", LoadFailureKind::other, ""}).find("data:,x"),
              std::string::npos);
}

// Neither the address nor the engine's text can add markup or leave the Retry attribute.
TEST(LoadFailurePage, EscapesEveryTextOfTheFailure) {
    // The URL holds quotes, angle brackets, an ampersand and apostrophes, and the detail holds
    // markup and typographic quotes, so each escape is exercised.
    const LoadFailure failure{"https://app.example/?q=\"><script>alert(1)</script>&x='y'",
                              LoadFailureKind::other, "Error <b>resolving</b> “a&b”"};
    const std::string page = load_failure_page(failure);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // & becomes &amp;, < becomes &lt;, > becomes &gt;, a double quote becomes &quot; and an
    // apostrophe becomes &#39;. The typographic quotes pass through unchanged.
    EXPECT_NE(page.find("data-url=\"https://app.example/?q=&quot;&gt;&lt;script&gt;alert(1)"
                        "&lt;/script&gt;&amp;x=&#39;y&#39;\""),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("Error &lt;b&gt;resolving&lt;/b&gt; “a&amp;b”"), std::string::npos);
    // The page's one script is its own.
    EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
}

// Only a network, TLS or HTTP failure of an http or https address is an outage; every other
// failed navigation leaves the document alone and is not loaded again.
TEST(LoadOutage, IsANetworkTlsOrHttpFailureOfAWebAddress) {
    struct Case {
        const char* uri;
        GQuark domain;
        int code;
        // The kind load_outage must report, or no outage at all.
        std::optional<LoadFailureKind> kind;  // none: not an outage
    };
    const auto none = std::nullopt;
    const char* app = "https://app.example/?desktop=1";
    for (const Case& c : {
             Case{app, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                  LoadFailureKind::connection_refused},
             Case{"http://app.example/", G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                  LoadFailureKind::timed_out},
             Case{"HTTPS://APP.EXAMPLE/", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE,
                  LoadFailureKind::network_unreachable},
             Case{app, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadFailureKind::connection_lost},
             Case{app, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                  LoadFailureKind::name_not_found},
             Case{app, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailureKind::not_trusted},
             Case{app, SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS,
                  LoadFailureKind::other},
             Case{app, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT,
                  LoadFailureKind::other},
             Case{app, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadFailureKind::other},
             // Not loads that failed.
             Case{app, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, none},
             Case{app, G_IO_ERROR, G_IO_ERROR_CANCELLED, none},
             Case{app, WEBKIT_POLICY_ERROR,
                  WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, none},
             Case{app, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, none},
             Case{"https://app.example:25/", WEBKIT_POLICY_ERROR,
                  WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, none},
             Case{app, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, none},
             Case{app, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, none},
             // Another program's scheme, or one the window does not load again.
             Case{"mailto:someone@app.example", WEBKIT_POLICY_ERROR,
                  WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, none},
             Case{"tel:+491234", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, none},
             Case{"steam://run/266410", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
                  none},
             Case{"steam://run/266410", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                  none},
             Case{"file:///etc/passwd", WEBKIT_NETWORK_ERROR,
                  WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, none},
             Case{"javascript:alert(1)", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, none},
             Case{"data:text/html,<b>x</b>", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED,
                  none},
             Case{"file:///etc/passwd", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, none},
             Case{"about:blank", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, none},
             Case{"agent-ipc://localhost/x", G_IO_ERROR, G_IO_ERROR_FAILED, none},
             Case{"", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, none},
         }) {
        // Each case builds a GError with its domain and code. The error is freed before the result
        // is examined.
        GError* error = g_error_new_literal(c.domain, c.code, "Engine text");
        const auto outage = load_outage(c.uri, error);
        g_error_free(error);
        const std::string what =
            std::string(c.uri) + " " + g_quark_to_string(c.domain) + " " + std::to_string(c.code);
        // An outage must exist exactly when the case names a kind.
        ASSERT_EQ(outage.has_value(), c.kind.has_value()) << what;
        if (!outage) continue;
        EXPECT_EQ(outage->kind, *c.kind) << what;
        // The outage keeps the URL exactly as given, capitals included, and the engine text as its
        // detail.
        EXPECT_EQ(outage->url, c.uri);
        EXPECT_EQ(outage->detail, "Engine text");
    }
    // ftp addresses and text that is not an address do not count as web addresses.
    EXPECT_FALSE(is_web_address("ftp://app.example/"));
    EXPECT_FALSE(is_web_address("not an address"));
}

// Each set flag adds one clause. Two clauses are joined by "and", and three by commas with a final
// "and". With no flag set, a general sentence is used instead.
TEST(LoadOutage, NamesTheCertificateProblemsInOneSentence) {
    EXPECT_EQ(certificate_problems(G_TLS_CERTIFICATE_BAD_IDENTITY),
              "The certificate is for another name.");
    EXPECT_EQ(certificate_problems(static_cast<GTlsCertificateFlags>(G_TLS_CERTIFICATE_UNKNOWN_CA |
                                                                     G_TLS_CERTIFICATE_EXPIRED)),
              "The certificate is not issued by a trusted authority and has expired.");
    EXPECT_EQ(certificate_problems(static_cast<GTlsCertificateFlags>(
                  G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY |
                  G_TLS_CERTIFICATE_REVOKED)),
              "The certificate is not issued by a trusted authority, is for another name and "
              "has been revoked.");
    EXPECT_EQ(certificate_problems(static_cast<GTlsCertificateFlags>(0)),
              "The certificate is not accepted.");
}

// A window is loaded again a few times after its web process ended, then not until the
// earlier loads are older than the span.
TEST(WebProcessReloads, RunOutWithinTheSpanAndComeBackAfterIt) {
    using platform::desktop::kReloadsAfterEnd;
    using platform::desktop::kReloadSpan;
    using namespace std::chrono_literals;
    // take_reload records the time of each reload it grants in this vector. The refused call below
    // leaves the vector's size unchanged.
    std::vector<std::chrono::steady_clock::time_point> reloads;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    // The first kReloadsAfterEnd reloads, ten seconds apart, are all granted.
    for (std::size_t i = 0; i < kReloadsAfterEnd; ++i) {
        EXPECT_TRUE(platform::desktop::take_reload(
            reloads, start + std::chrono::seconds(10 * static_cast<int>(i))))
            << i;
    }
    // One second short of the span the first reload still counts, so the limit is reached and the
    // request is refused.
    EXPECT_FALSE(platform::desktop::take_reload(reloads, start + kReloadSpan - 1s));
    EXPECT_EQ(reloads.size(), kReloadsAfterEnd) << "a refused reload is not counted";
    // The first reload is older than the span now; only it is forgotten.
    EXPECT_TRUE(platform::desktop::take_reload(reloads, start + kReloadSpan));
    // A reload exactly kReloadSpan old no longer counts, which frees one place. The reload at
    // start + kReloadSpan takes that place, and a second later the one from start + 10s still
    // counts, so the limit is full again.
    EXPECT_FALSE(platform::desktop::take_reload(reloads, start + kReloadSpan + 1s));
}

}  // namespace
