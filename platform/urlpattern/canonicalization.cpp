// Canonicalization of component values through the URL parser's state overrides.

#include "platform/urlpattern/url_pattern.hpp"

#include "platform/urlpattern/url_pattern_internal.hpp"

namespace platform {

using namespace url_pattern_internal;

namespace {

// "https://dummy.invalid/", as the URL parser gives it.
url::Url dummy_url() {
    url::Url u;
    u.scheme = "https";
    u.host = url::Host{url::Host::Kind::domain, "dummy.invalid", 0, {}};
    u.path = {""};
    return u;
}

}  // namespace

namespace url_pattern_internal {

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // A well-formed scheme needs no parse: the parser would only lower-case it.
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool plain = alpha(value[0]);
    for (char c : value) {
        plain = plain && (alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.');
    }
    if (plain) {
        std::string lower(value);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    auto parsed = url::parse_url(std::string(value) + "://dummy.invalid/");
    if (!parsed) return fail("invalid protocol \"" + std::string(value) + "\"");
    return std::move(parsed->scheme);
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    url::set_username(u, value);
    return std::move(u.username);
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    url::set_password(u, value);
    return std::move(u.password);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::hostname)) {
        return fail("invalid hostname \"" + std::string(value) + "\"");
    }
    return u.host ? url::serialize_host(*u.host) : std::string();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    // A port pattern's own text is canonicalized without a scheme: "443*" keeps its digits.
    u.scheme = protocol ? std::string(*protocol) : std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::port)) {
        return fail("invalid port \"" + std::string(value) + "\"");
    }
    return u.port ? std::to_string(*u.port) : std::string();
}

Result<std::string> canonicalize_port(std::string_view value) {
    return canonicalize_port_for(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    // The parser would prepend "/" to a part of a pathname; a fake "/-" keeps it from doing so
    // (and from collapsing a leading dot) and is removed again below.
    std::string modified = leading_slash ? std::string() : std::string("/-");
    modified += value;
    url::Url u = dummy_url();
    u.path.clear();
    if (!url::basic_url_parse(modified, nullptr, u, url::UrlState::path_start)) {
        return fail("invalid pathname \"" + std::string(value) + "\"");
    }
    std::string result = url::serialize_path(u);
    if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    u.path.clear();
    u.opaque_path = std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::opaque_path)) {
        return fail("invalid pathname \"" + std::string(value) + "\"");
    }
    return url::serialize_path(u);
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    u.query = std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::query)) {
        return fail("invalid search \"" + std::string(value) + "\"");
    }
    return u.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url u = dummy_url();
    u.fragment = std::string();
    if (!url::basic_url_parse(value, nullptr, u, url::UrlState::fragment)) {
        return fail("invalid hash \"" + std::string(value) + "\"");
    }
    return u.fragment.value_or(std::string());
}

}  // namespace url_pattern_internal

}  // namespace platform
