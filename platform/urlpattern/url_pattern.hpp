#pragma once
// WHATWG URL Pattern: construction from a constructor string or an init record, the eight
// canonicalized component pattern strings, and matching (test / exec).
//
// Errors that the standard throws as TypeError are returned as Result failures. A UrlPattern is
// immutable; copies share one compiled form, which may be used from several threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"

namespace platform {

// The standard's URLPatternInit; an absent member is std::nullopt (distinct from "").
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    bool operator==(const UrlPatternInit&) const = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// One component of an exec() result: the matched input and its groups in pattern order
// (named groups by name, unnamed ones as "0", "1", ...; an unmatched optional group is nullopt).
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol;
    UrlPatternComponentResult username;
    UrlPatternComponentResult password;
    UrlPatternComponentResult hostname;
    UrlPatternComponentResult port;
    UrlPatternComponentResult pathname;
    UrlPatternComponentResult search;
    UrlPatternComponentResult hash;
};

// The standard's "parse a constructor string": the init record a constructor string stands for,
// before any base URL is applied or absent components are defaulted.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

class UrlPattern {
  public:
    // new URLPattern(input, baseURL, options). Without a base URL the string must name a protocol.
    static Result<UrlPattern> create(std::string_view constructor_string,
                                     std::optional<std::string_view> base_url = std::nullopt,
                                     UrlPatternOptions options = {});
    // new URLPattern(init, options).
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // The canonicalized component pattern strings.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    // A URL string, resolved against base_url when given. An unparsable URL does not match.
    bool test(std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
    // A parsed URL.
    bool test(const url::Url& url) const;
    // An init record (its base_url member, when present, is applied as the standard says).
    bool test(const UrlPatternInit& input) const;

    std::optional<UrlPatternResult> exec(
        std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<UrlPatternResult> exec(const url::Url& url) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    struct Compiled;  // the eight compiled components; opaque

  private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled)
        : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

// A remote page pattern of the page permissions: the text is read as a constructor string, an
// absent or empty search and hash become "*", a pathname that is absent, empty or "/" becomes
// "*", and the result is compiled.
Result<UrlPattern> compile_remote_pattern(std::string_view text);

}  // namespace platform
