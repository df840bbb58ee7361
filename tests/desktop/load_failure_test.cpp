// The page a failed load of the main window shows.

#include "platform/desktop/load_failure.hpp"

#include <gtest/gtest.h>

namespace {

using platform::desktop::load_failure_page;
using platform::desktop::load_failure_sentence;
using platform::desktop::LoadFailure;
using platform::desktop::LoadFailureKind;

TEST(LoadFailurePage, SaysInPlainWordsWhatWentWrongWithWhichHost) {
    struct Case {
        LoadFailureKind kind;
        std::string words;
    };
    const std::string url = "https://app.example:8443/?desktop=1";
    for (const Case& c :
         {Case{LoadFailureKind::name_not_found, "The name app.example could not be looked up."},
          Case{LoadFailureKind::connection_refused, "app.example refused the connection."},
          Case{LoadFailureKind::network_unreachable, "There is no network path to app.example."},
          Case{LoadFailureKind::timed_out, "app.example did not answer in time."},
          Case{LoadFailureKind::connection_lost, "The connection to app.example was cut off"},
          Case{LoadFailureKind::not_trusted, "its certificate is not trusted"},
          Case{LoadFailureKind::other, "app.example could not be loaded."}}) {
        const LoadFailure failure{url, c.kind, "Engine text"};
        EXPECT_NE(load_failure_sentence(failure).find(c.words), std::string::npos)
            << load_failure_sentence(failure);
        const std::string page = load_failure_page(failure);
        EXPECT_NE(page.find("<title>Cannot reach app.example</title>"), std::string::npos);
        EXPECT_NE(page.find(c.words), std::string::npos) << page;
        EXPECT_NE(page.find("Engine text"), std::string::npos);
        EXPECT_NE(page.find("data-url=\"" + url + "\""), std::string::npos) << "Retry's address";
    }
    // An address without a host is named as it is.
    EXPECT_NE(load_failure_sentence({"data:,x", LoadFailureKind::other, ""}).find("data:,x"),
              std::string::npos);
}

// Neither the address nor the engine's text can add markup or leave the Retry attribute.
TEST(LoadFailurePage, EscapesEveryTextOfTheFailure) {
    const LoadFailure failure{"https://app.example/?q=\"><script>alert(1)</script>&x='y'",
                              LoadFailureKind::other, "Error <b>resolving</b> “a&b”"};
    const std::string page = load_failure_page(failure);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("data-url=\"https://app.example/?q=&quot;&gt;&lt;script&gt;alert(1)"
                        "&lt;/script&gt;&amp;x=&#39;y&#39;\""),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("Error &lt;b&gt;resolving&lt;/b&gt; “a&amp;b”"), std::string::npos);
    // The page's one script is its own.
    EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
}

}  // namespace
