// The basic URL parser: the state machine with its state overrides, and the path helpers it
// shares with the setters.

#include "platform/url/url.hpp"

#include <algorithm>
#include <charconv>

#include "platform/base/utf8.hpp"

#include "platform/url/url_internal.hpp"

namespace platform::url {

using namespace internal;

namespace {

size_t code_point_length(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(static_cast<unsigned char>(x)) ==
                      ascii_lower(static_cast<unsigned char>(y));
           });
}
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
           iequals_ascii(s, "%2e%2e");
}

}  // namespace

// ---- URL helpers -----------------------------------------------------------------------------

bool has_opaque_path(const Url& url) { return url.opaque_path.has_value(); }

bool includes_credentials(const Url& url) { return !url.username.empty() || !url.password.empty(); }

bool cannot_have_username_password_port(const Url& url) {
    return !url.host || url.host->kind == Host::Kind::empty || url.scheme == "file";
}

void shorten_path(Url& url) {
    if (url.opaque_path) return;
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

void set_username(Url& url, std::string_view value) {
    url.username = utf8_percent_encode(value, EncodeSet::userinfo);
}

void set_password(Url& url, std::string_view value) {
    url.password = utf8_percent_encode(value, EncodeSet::userinfo);
}

// ---- the basic URL parser --------------------------------------------------------------------

platform::Result<void> basic_url_parse(std::string_view raw_input, const Url* base, Url& url,
                                       std::optional<UrlState> state_override) {
    std::u32string input = to_code_points(raw_input);
    if (!state_override) {
        url = Url{};
        auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
        size_t begin = 0;
        size_t end = input.size();
        while (begin < end && is_c0_or_space(input[begin])) ++begin;
        while (end > begin && is_c0_or_space(input[end - 1])) --end;
        input = input.substr(begin, end - begin);
    }
    std::erase_if(input, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });

    UrlState state = state_override.value_or(UrlState::scheme_start);
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // The pointer may point "nowhere" (-1) after a decrease, so it is signed.
    std::ptrdiff_t pointer = 0;
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    auto at = [&](std::ptrdiff_t i) -> char32_t {
        return (i >= 0 && i < size) ? input[static_cast<size_t>(i)] : kEof;
    };
    auto remaining_starts_with = [&](char32_t c) { return at(pointer + 1) == c; };
    auto rest_from_pointer = [&]() {
        return std::u32string_view(input).substr(
            static_cast<size_t>(std::max<std::ptrdiff_t>(pointer, 0)));
    };
    auto special = [&]() { return is_special_scheme(url.scheme); };

    for (;; ++pointer) {
        const char32_t c = at(pointer);
        switch (state) {
            case UrlState::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer += static_cast<char>(ascii_lower(c));
                    state = UrlState::scheme;
                } else if (!state_override) {
                    state = UrlState::no_scheme;
                    --pointer;
                } else {
                    return platform::fail("invalid URL scheme");
                }
                break;

            case UrlState::scheme:
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer += static_cast<char>(ascii_lower(c));
                } else if (c == ':') {
                    if (state_override) {
                        if (is_special_scheme(url.scheme) != is_special_scheme(buffer)) return {};
                        if ((includes_credentials(url) || url.port) && buffer == "file") return {};
                        if (url.scheme == "file" && url.host &&
                            url.host->kind == Host::Kind::empty) {
                            return {};
                        }
                    }
                    url.scheme = buffer;
                    if (state_override) {
                        if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                        return {};
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = UrlState::file;
                    } else if (special() && base && base->scheme == url.scheme) {
                        state = UrlState::special_relative_or_authority;
                    } else if (special()) {
                        state = UrlState::special_authority_slashes;
                    } else if (remaining_starts_with('/')) {
                        state = UrlState::path_or_authority;
                        ++pointer;
                    } else {
                        url.opaque_path = std::string();
                        url.path.clear();
                        state = UrlState::opaque_path;
                    }
                } else if (!state_override) {
                    buffer.clear();
                    state = UrlState::no_scheme;
                    pointer = -1;
                } else {
                    return platform::fail("invalid URL scheme");
                }
                break;

            case UrlState::no_scheme:
                if (!base || (has_opaque_path(*base) && c != '#')) {
                    return platform::fail("relative URL without a base");
                } else if (has_opaque_path(*base) && c == '#') {
                    url.scheme = base->scheme;
                    url.path = base->path;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = UrlState::fragment;
                } else if (base->scheme != "file") {
                    state = UrlState::relative;
                    --pointer;
                } else {
                    state = UrlState::file;
                    --pointer;
                }
                break;

            case UrlState::special_relative_or_authority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = UrlState::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = UrlState::relative;
                    --pointer;
                }
                break;

            case UrlState::path_or_authority:
                if (c == '/') {
                    state = UrlState::authority;
                } else {
                    state = UrlState::path;
                    --pointer;
                }
                break;

            case UrlState::relative:
                // Reached only with a base, unless a caller overrides the state into it.
                if (!base) return platform::fail("relative URL without a base");
                url.scheme = base->scheme;
                if (c == '/' || (special() && c == '\\')) {
                    state = UrlState::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = UrlState::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = UrlState::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = UrlState::path;
                        --pointer;
                    }
                }
                break;

            case UrlState::relative_slash:
                if (!base) return platform::fail("relative URL without a base");
                if (special() && (c == '/' || c == '\\')) {
                    state = UrlState::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = UrlState::authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = UrlState::path;
                    --pointer;
                }
                break;

            case UrlState::special_authority_slashes:
                state = UrlState::special_authority_ignore_slashes;
                if (c == '/' && remaining_starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case UrlState::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = UrlState::authority;
                    --pointer;
                }
                break;

            case UrlState::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char32_t bc : to_code_points(buffer)) {
                        if (bc == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_code_point(password_token_seen ? url.password : url.username,
                                                  bc, EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return platform::fail("empty host");
                    pointer -= static_cast<std::ptrdiff_t>(code_point_length(buffer)) + 1;
                    buffer.clear();
                    state = UrlState::host;
                } else {
                    append_utf8(buffer, c);
                }
                break;

            case UrlState::host:
            case UrlState::hostname:
                if (state_override && url.scheme == "file") {
                    --pointer;
                    state = UrlState::file_host;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return platform::fail("empty host");
                    if (state_override == UrlState::hostname) {
                        return platform::fail("invalid state override");
                    }
                    auto host = parse_host(buffer, !special());
                    if (!host) return platform::fail(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = UrlState::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    --pointer;
                    if (special() && buffer.empty()) return platform::fail("empty host");
                    if (state_override && buffer.empty() &&
                        (includes_credentials(url) || url.port)) {
                        return platform::fail("invalid state override");
                    }
                    auto host = parse_host(buffer, !special());
                    if (!host) return platform::fail(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = UrlState::path_start;
                    if (state_override) return {};
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    append_utf8(buffer, c);
                }
                break;

            case UrlState::port:
                if (is_ascii_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\') || state_override) {
                    if (!buffer.empty()) {
                        // Leading zeros are allowed, so only significant digits count.
                        const size_t first = std::min(buffer.find_first_not_of('0'), buffer.size());
                        const std::string_view digits = std::string_view(buffer).substr(first);
                        unsigned long value = 0;
                        if (digits.size() > 5) return platform::fail("invalid port number");
                        for (char d : digits)
                            value = value * 10 + static_cast<unsigned long>(d - '0');
                        if (value > 65535) return platform::fail("invalid port number");
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = port;
                        }
                        buffer.clear();
                        if (state_override) return {};
                    }
                    if (state_override) return platform::fail("invalid port number");
                    state = UrlState::path_start;
                    --pointer;
                } else {
                    return platform::fail("invalid port number");
                }
                break;

            case UrlState::file:
                url.scheme = "file";
                url.host = Host{};
                if (c == '/' || c == '\\') {
                    state = UrlState::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.opaque_path = base->opaque_path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = UrlState::query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = UrlState::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = UrlState::path;
                        --pointer;
                    }
                } else {
                    state = UrlState::path;
                    --pointer;
                }
                break;

            case UrlState::file_slash:
                if (c == '/' || c == '\\') {
                    state = UrlState::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
                            !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = UrlState::path;
                    --pointer;
                }
                break;

            case UrlState::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!state_override && is_windows_drive_letter(std::string_view(buffer))) {
                        state = UrlState::path;
                    } else if (buffer.empty()) {
                        url.host = Host{};
                        if (state_override) return {};
                        state = UrlState::path_start;
                    } else {
                        auto host = parse_host(buffer, !special());
                        if (!host) return platform::fail(host.error());
                        if (host->kind == Host::Kind::domain && host->name == "localhost") {
                            *host = Host{};
                        }
                        url.host = std::move(*host);
                        if (state_override) return {};
                        buffer.clear();
                        state = UrlState::path_start;
                    }
                } else {
                    append_utf8(buffer, c);
                }
                break;

            case UrlState::path_start:
                if (special()) {
                    state = UrlState::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!state_override && c == '?') {
                    url.query = std::string();
                    state = UrlState::query;
                } else if (!state_override && c == '#') {
                    url.fragment = std::string();
                    state = UrlState::fragment;
                } else if (c != kEof) {
                    state = UrlState::path;
                    if (c != '/') --pointer;
                } else if (state_override && !url.host) {
                    url.path.emplace_back();
                }
                break;

            case UrlState::path:
                if (c == kEof || c == '/' || (special() && c == '\\') ||
                    (!state_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (special() && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(std::string_view(buffer))) {
                            buffer[1] = ':';
                        }
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = UrlState::query;
                    }
                    if (c == '#') {
                        url.fragment = std::string();
                        state = UrlState::fragment;
                    }
                } else {
                    percent_encode_code_point(buffer, c, EncodeSet::path);
                }
                break;

            case UrlState::opaque_path:
                if (!url.opaque_path) url.opaque_path = std::string();
                if (c == '?') {
                    url.query = std::string();
                    state = UrlState::query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = UrlState::fragment;
                } else if (c == ' ') {
                    if (remaining_starts_with('?') || remaining_starts_with('#')) {
                        *url.opaque_path += "%20";
                    } else {
                        *url.opaque_path += ' ';
                    }
                } else if (c != kEof) {
                    percent_encode_code_point(*url.opaque_path, c, EncodeSet::c0_control);
                }
                break;

            case UrlState::query:
                if ((!state_override && c == '#') || c == kEof) {
                    if (!url.query) url.query = std::string();
                    percent_encode_append(*url.query, buffer,
                                          special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = UrlState::fragment;
                    }
                } else if (c != kEof) {
                    append_utf8(buffer, c);
                }
                break;

            case UrlState::fragment:
                if (c != kEof) {
                    if (!url.fragment) url.fragment = std::string();
                    percent_encode_code_point(*url.fragment, c, EncodeSet::fragment);
                }
                break;
        }
        if (pointer >= size) break;
    }
    return {};
}

platform::Result<Url> parse_url(std::string_view input, const Url* base) {
    Url url;
    auto result = basic_url_parse(input, base, url, std::nullopt);
    if (!result) return platform::fail(result.error());
    return url;
}

}  // namespace platform::url
