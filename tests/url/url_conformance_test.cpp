// The web-platform-tests URL suites, read at run time from tests/url/data.

#include "platform/base/json.hpp"
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace platform::url;

// Loads a data file or fails the test naming the path it looked at.
bool load(const std::string& name, platform::Json& out) {
    const std::string path = std::string(AGENT_CONFORMANCE_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "conformance data missing: " << path;
        return false;
    }
    out = platform::Json::parse(in);
    return true;
}

TEST(UrlConformance, UrlTestData) {
    platform::Json cases;
    if (!load("urltestdata.json", cases)) return;
    int total = 0;
    int passed = 0;
    std::ostringstream failures;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;  // plain strings are comments
        ++total;
        const std::string input = entry.at("input").get<std::string>();
        const bool expect_failure = entry.value("failure", false);
        std::string problem;

        std::optional<Url> base;
        bool base_failed = false;
        if (entry.contains("base") && !entry.at("base").is_null()) {
            auto parsed_base = parse_url(entry.at("base").get<std::string>());
            if (parsed_base) {
                base = std::move(*parsed_base);
            } else {
                base_failed = true;
            }
        }
        if (base_failed) {
            if (!expect_failure) problem = "base failed to parse";
        } else {
            auto url = parse_url(input, base ? &*base : nullptr);
            if (expect_failure) {
                if (url) problem = "parsed as " + href(*url) + ", expected failure";
            } else if (!url) {
                problem = "failed: " + url.error();
            } else {
                const std::pair<const char*, std::string> fields[] = {
                    {"href", href(*url)},         {"protocol", protocol(*url)},
                    {"username", username(*url)}, {"password", password(*url)},
                    {"host", host(*url)},         {"hostname", hostname(*url)},
                    {"port", port(*url)},         {"pathname", pathname(*url)},
                    {"search", search(*url)},     {"hash", hash(*url)},
                    {"origin", origin(*url)},
                };
                for (const auto& [key, actual] : fields) {
                    if (!entry.contains(key)) continue;
                    const std::string expected = entry.at(key).get<std::string>();
                    if (actual != expected) {
                        problem += std::string(key) + ": got \"" + actual + "\" want \"" +
                                   expected + "\"; ";
                    }
                }
                // Serialization is idempotent: the href parses back to the same URL.
                if (problem.empty()) {
                    auto again = parse_url(href(*url));
                    if (!again || href(*again) != href(*url)) problem = "href does not round-trip";
                }
            }
        }
        if (problem.empty()) {
            ++passed;
        } else {
            failures << "  input \"" << input << "\" base "
                     << (entry.contains("base") ? entry.at("base").dump() : "null") << ": "
                     << problem << "\n";
        }
    }
    std::printf("urltestdata.json: %d of %d cases pass\n", passed, total);
    EXPECT_EQ(passed, total) << failures.str();
    EXPECT_GT(total, 800);
}

TEST(UrlConformance, SettersTests) {
    platform::Json suites;
    if (!load("setters_tests.json", suites)) return;
    using Setter = void (*)(Url&, std::string_view);
    const std::pair<const char*, Setter> setters[] = {
        {"href", [](Url& u, std::string_view v) { (void)api::set_href(u, v); }},
        {"protocol", api::set_protocol},
        {"username", api::set_username},
        {"password", api::set_password},
        {"host", api::set_host},
        {"hostname", api::set_hostname},
        {"port", api::set_port},
        {"pathname", api::set_pathname},
        {"search", api::set_search},
        {"hash", api::set_hash},
    };
    int total = 0;
    int passed = 0;
    std::ostringstream failures;
    for (const auto& [attribute, setter] : setters) {
        if (!suites.contains(attribute)) continue;
        for (const auto& entry : suites.at(attribute)) {
            ++total;
            const std::string start = entry.at("href").get<std::string>();
            const std::string value = entry.at("new_value").get<std::string>();
            auto url = parse_url(start);
            std::string problem;
            if (!url) {
                problem = "start URL failed: " + url.error();
            } else {
                setter(*url, value);
                for (const auto& [key, want] : entry.at("expected").items()) {
                    const std::string actual = key == "href"       ? href(*url)
                                               : key == "protocol" ? protocol(*url)
                                               : key == "username" ? username(*url)
                                               : key == "password" ? password(*url)
                                               : key == "host"     ? host(*url)
                                               : key == "hostname" ? hostname(*url)
                                               : key == "port"     ? port(*url)
                                               : key == "pathname" ? pathname(*url)
                                               : key == "search"   ? search(*url)
                                                                   : hash(*url);
                    if (actual != want.get<std::string>()) {
                        problem += key + ": got \"" + actual + "\" want \"" +
                                   want.get<std::string>() + "\"; ";
                    }
                }
            }
            if (problem.empty()) {
                ++passed;
            } else {
                failures << "  " << attribute << " on " << start << " = \"" << value
                         << "\": " << problem << "\n";
            }
        }
    }
    std::printf("setters_tests.json: %d of %d cases pass\n", passed, total);
    EXPECT_EQ(passed, total) << failures.str();
}

// Expectations from the IDNA mapping table of Unicode 15.1/16.0; Debian's ICU 72 carries the
// Unicode 15.0 table, so these few differ until ICU is updated.
bool newer_idna_table_case(std::string_view input) {
    static const std::string_view kCases[] = {
        "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
        "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
    };
    return std::find(std::begin(kCases), std::end(kCases), input) != std::end(kCases);
}

TEST(UrlConformance, ToAscii) {
    platform::Json cases;
    if (!load("toascii.json", cases)) return;
    int total = 0;
    int passed = 0;
    int table_gaps = 0;
    std::ostringstream failures;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;
        ++total;
        const std::string input = entry.at("input").get<std::string>();
        auto url = parse_url("https://" + input + "/x");
        std::string problem;
        if (entry.at("output").is_null()) {
            if (url) problem = "parsed with host " + host(*url) + ", expected failure";
        } else {
            const std::string expected = entry.at("output").get<std::string>();
            if (!url) {
                problem = "failed: " + url.error();
            } else if (host(*url) != expected || pathname(*url) != "/x") {
                problem = "host \"" + host(*url) + "\" want \"" + expected + "\"";
            }
        }
        if (problem.empty()) {
            ++passed;
        } else if (newer_idna_table_case(input)) {
            ++table_gaps;
            std::printf("  differs by ICU's Unicode version: \"%s\": %s\n", input.c_str(),
                        problem.c_str());
        } else {
            failures << "  input \"" << input << "\": " << problem << "\n";
        }
    }
    std::printf("toascii.json: %d of %d cases pass, %d differ by ICU's IDNA table version\n",
                passed, total, table_gaps);
    EXPECT_EQ(passed + table_gaps, total) << failures.str();
}

}  // namespace
