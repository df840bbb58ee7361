// Schemes, serialization, the API getters and the API setters.

#include "platform/url/url.hpp"

#include "platform/url/url_internal.hpp"

namespace platform::url {

using namespace internal;

// ---- schemes ---------------------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "ftp") return 21;
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    return std::nullopt;
}

// ---- API setters -----------------------------------------------------------------------------

namespace api {

platform::Result<void> set_href(Url& url, std::string_view value) {
    auto parsed = parse_url(value);
    if (!parsed) return platform::fail(parsed.error());
    url = std::move(*parsed);
    return {};
}

void set_protocol(Url& url, std::string_view value) {
    (void)basic_url_parse(std::string(value) + ":", nullptr, url, UrlState::scheme_start);
}

void set_username(Url& url, std::string_view value) {
    if (cannot_have_username_password_port(url)) return;
    url::set_username(url, value);
}

void set_password(Url& url, std::string_view value) {
    if (cannot_have_username_password_port(url)) return;
    url::set_password(url, value);
}

void set_host(Url& url, std::string_view value) {
    if (has_opaque_path(url)) return;
    (void)basic_url_parse(value, nullptr, url, UrlState::host);
}

void set_hostname(Url& url, std::string_view value) {
    if (has_opaque_path(url)) return;
    (void)basic_url_parse(value, nullptr, url, UrlState::hostname);
}

void set_port(Url& url, std::string_view value) {
    if (cannot_have_username_password_port(url)) return;
    if (value.empty()) {
        url.port.reset();
        return;
    }
    (void)basic_url_parse(value, nullptr, url, UrlState::port);
}

void set_pathname(Url& url, std::string_view value) {
    if (has_opaque_path(url)) return;
    url.path.clear();
    (void)basic_url_parse(value, nullptr, url, UrlState::path_start);
}

void set_search(Url& url, std::string_view value) {
    if (value.empty()) {
        url.query.reset();
        return;
    }
    if (value.front() == '?') value.remove_prefix(1);
    url.query = std::string();
    (void)basic_url_parse(value, nullptr, url, UrlState::query);
}

void set_hash(Url& url, std::string_view value) {
    if (value.empty()) {
        url.fragment.reset();
        return;
    }
    if (value.front() == '#') value.remove_prefix(1);
    url.fragment = std::string();
    (void)basic_url_parse(value, nullptr, url, UrlState::fragment);
}

}  // namespace api

// ---- serialization and accessors -------------------------------------------------------------

std::string serialize_path(const Url& url) {
    if (url.opaque_path) return *url.opaque_path;
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string serialize_url(const Url& url, bool exclude_fragment) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (includes_credentials(url)) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += '@';
        }
        out += serialize_host(*url.host);
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    if (!url.host && !url.opaque_path && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    out += serialize_path(url);
    if (url.query) out += "?" + *url.query;
    if (!exclude_fragment && url.fragment) out += "#" + *url.fragment;
    return out;
}

std::string href(const Url& url) { return serialize_url(url); }
std::string protocol(const Url& url) { return url.scheme + ":"; }
std::string username(const Url& url) { return url.username; }
std::string password(const Url& url) { return url.password; }

std::string host(const Url& url) {
    if (!url.host) return {};
    std::string out = serialize_host(*url.host);
    if (url.port) out += ":" + std::to_string(*url.port);
    return out;
}

std::string hostname(const Url& url) {
    return url.host ? serialize_host(*url.host) : std::string();
}
std::string port(const Url& url) { return url.port ? std::to_string(*url.port) : std::string(); }
std::string pathname(const Url& url) { return serialize_path(url); }

std::string search(const Url& url) {
    return (!url.query || url.query->empty()) ? std::string() : "?" + *url.query;
}

std::string hash(const Url& url) {
    return (!url.fragment || url.fragment->empty()) ? std::string() : "#" + *url.fragment;
}

std::string origin(const Url& url) {
    if (url.scheme == "blob") {
        auto path_url = parse_url(serialize_path(url));
        if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
            return origin(*path_url);
        }
        return "null";  // a file: inner URL has an opaque origin too
    }
    if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" ||
        url.scheme == "ws" || url.scheme == "wss") {
        std::string out = url.scheme + "://" + (url.host ? serialize_host(*url.host) : "");
        if (url.port) out += ":" + std::to_string(*url.port);
        return out;
    }
    return "null";
}

}  // namespace platform::url
