#pragma once
// WHATWG URL: the basic URL parser (with state override), serialization, hosts (domain to
// ASCII through ICU UTS #46, IPv4, IPv6, opaque hosts), the percent-encode sets and the
// URL's API accessors and setters. Input is UTF-8 (an invalid byte reads as U+FFFD); the
// query encoding is always UTF-8.
//
// Failure texts (platform::Result errors) are short lower-case reasons, e.g.
//   "relative URL without a base", "invalid URL scheme", "empty host",
//   "invalid domain character", "invalid international domain name",
//   "invalid IPv4 address", "invalid IPv6 address", "invalid port number",
//   "invalid state override".

#include "platform/base/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

struct Host {
    enum class Kind { domain, ipv4, ipv6, opaque, empty };
    Kind kind = Kind::empty;
    std::string name;        // domain (ASCII, lower case) or opaque host (percent-encoded)
    std::uint32_t ipv4 = 0;  // when kind == ipv4
    Ipv6Address ipv6{};      // when kind == ipv6
    bool operator==(const Host&) const = default;
};

struct Url {
    std::string scheme;                      // lower case, without ':'
    std::string username;                    // percent-encoded
    std::string password;                    // percent-encoded
    std::optional<Host> host;                // null host when empty optional
    std::optional<std::uint16_t> port;       // never the scheme's default port
    std::vector<std::string> path;           // segments, when the path is not opaque
    std::optional<std::string> opaque_path;  // set when the URL has an opaque path
    std::optional<std::string> query;        // percent-encoded, without '?'
    std::optional<std::string> fragment;     // percent-encoded, without '#'
    bool operator==(const Url&) const = default;
};

// The basic URL parser's states (state override values).
enum class UrlState {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// The URL parser: parses a fresh URL against an optional base.
platform::Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The basic URL parser on an existing url. With a state override the standard's early
// "return" (url left unchanged or partly changed) is success; only "failure" is an error.
// Without a state override url is reset first and leading/trailing C0/space is trimmed.
platform::Result<void> basic_url_parse(std::string_view input, const Url* base, Url& url,
                                       std::optional<UrlState> state_override = std::nullopt);

std::string serialize_url(const Url& url, bool exclude_fragment = false);
std::string serialize_path(const Url& url);  // "URL path serializer"

// API accessors (URL standard's URL class getters).
std::string href(const Url& url);
std::string protocol(const Url& url);  // scheme + ":"
std::string username(const Url& url);
std::string password(const Url& url);
std::string host(const Url& url);  // host[:port], "" for a null host
std::string hostname(const Url& url);
std::string port(const Url& url);  // "" when null
std::string pathname(const Url& url);
std::string search(const Url& url);  // "" or "?query"
std::string hash(const Url& url);    // "" or "#fragment"
std::string origin(const Url& url);  // serialized origin; "null" when opaque

// "set the username" / "set the password" (no check whether the URL can have them).
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);

// The URL class's attribute setters. Only href can fail; the others leave the URL as the
// standard does when the value does not parse (partly changed, e.g. host set but bad port).
namespace api {
platform::Result<void> set_href(Url& url, std::string_view value);
void set_protocol(Url& url, std::string_view value);
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);
void set_host(Url& url, std::string_view value);
void set_hostname(Url& url, std::string_view value);
void set_port(Url& url, std::string_view value);
void set_pathname(Url& url, std::string_view value);
void set_search(Url& url, std::string_view value);
void set_hash(Url& url, std::string_view value);
}  // namespace api

bool has_opaque_path(const Url& url);
bool includes_credentials(const Url& url);
bool cannot_have_username_password_port(const Url& url);
void shorten_path(Url& url);

// Special schemes.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Hosts.
platform::Result<Host> parse_host(std::string_view input, bool is_opaque);
platform::Result<Host> parse_opaque_host(std::string_view input);
std::string serialize_host(const Host& host);
// UTS #46 ToASCII with the standard's flags (CheckHyphens=false, CheckBidi=true,
// CheckJoiners=true, UseSTD3ASCIIRules=be_strict, Transitional_Processing=false,
// VerifyDnsLength=be_strict).
platform::Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);
bool ends_in_a_number(std::string_view domain);
platform::Result<std::uint32_t> parse_ipv4(std::string_view input);
platform::Result<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);  // without brackets

// Percent-encoding.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    application_x_www_form_urlencoded,
};
bool in_encode_set(std::uint32_t code_point, EncodeSet set);
// Appends `utf8` to out, percent-encoding every byte of each code point in `set`.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           bool space_as_plus = false);
std::string utf8_percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus = false);
std::string percent_decode(std::string_view input);

}  // namespace platform::url
