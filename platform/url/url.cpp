#include "platform/url/url.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/utf8.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace platform::url {

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

bool is_forbidden_host_cp(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
bool is_forbidden_domain_cp(char32_t c) {
    return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

size_t code_point_length(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        append_utf8(out, c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (char b : bytes) percent_encode_byte(out, static_cast<unsigned char>(b));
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

std::vector<std::string_view> split_on_dot(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// IPv4 number parser. Values beyond 2^32 saturate: every caller treats them as too large.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    uint64_t value = 0;
    constexpr uint64_t kSaturated = uint64_t{1} << 40;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        int digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = std::min(kSaturated,
                         value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit));
    }
    return value;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

struct IdnaDeleter {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46(bool be_strict) {
    auto open = [](uint32_t options) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(options, &status);
        if (U_FAILURE(status)) platform::fatal("ICU UTS #46 is unavailable");
        return std::unique_ptr<UIDNA, IdnaDeleter>(idna);
    };
    constexpr uint32_t kBase = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                               UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    static const auto relaxed = open(kBase);
    static const auto strict = open(kBase | UIDNA_USE_STD3_RULES);
    return be_strict ? strict.get() : relaxed.get();
}

// Unicode ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength all = be_strict.
std::optional<std::string> unicode_to_ascii(std::string_view domain, bool be_strict) {
    if (domain.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(uts46(be_strict), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        n = uidna_nameToASCII_UTF8(uts46(be_strict), domain.data(),
                                   static_cast<int32_t>(domain.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    uint32_t errors = info.errors;
    if (!be_strict) {
        // ICU always checks these; the relaxed profile has CheckHyphens and VerifyDnsLength off.
        errors &=
            ~static_cast<uint32_t>(UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_EMPTY_LABEL |
                                   UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
    }
    if (errors != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

// ---- percent-encoding ----------------------------------------------------------------------

bool in_encode_set(std::uint32_t c, EncodeSet set) {
    if (c <= 0x1F || c > 0x7E) return true;  // C0 control percent-encode set
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        default:
            break;
    }
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::query) return query;
    if (set == EncodeSet::special_query) return query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::path) return path;
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    if (set == EncodeSet::userinfo) return userinfo;
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    if (set == EncodeSet::component) return component;
    return component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           bool space_as_plus) {
    for (char32_t c : to_code_points(utf8)) {
        if (space_as_plus && c == ' ') {
            out += '+';
        } else {
            percent_encode_code_point(out, c, set);
        }
    }
}

std::string utf8_percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(utf8.size());
    percent_encode_append(out, utf8, set, space_as_plus);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size() &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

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

// ---- hosts -----------------------------------------------------------------------------------

platform::Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    std::string result;
    if (be_strict) {
        auto strict = unicode_to_ascii(domain, true);
        if (!strict) return platform::fail("invalid international domain name");
        result = std::move(*strict);
    } else if (is_ascii(domain)) {
        // ASCII input is lowercased whatever ToASCII says, for web compatibility.
        result = ascii_lowercase(domain);
    } else {
        auto relaxed = unicode_to_ascii(domain, false);
        if (!relaxed) return platform::fail("invalid international domain name");
        result = std::move(*relaxed);
    }
    if (result.empty()) return platform::fail("empty host");
    for (char c : result) {
        if (is_forbidden_domain_cp(static_cast<unsigned char>(c))) {
            return platform::fail("invalid domain character");
        }
    }
    return result;
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dot(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
            return is_ascii_digit(static_cast<unsigned char>(c));
        })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

platform::Result<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dot(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return platform::fail("invalid IPv4 address");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return platform::fail("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return platform::fail("invalid IPv4 address");
    }
    const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return platform::fail("invalid IPv4 address");
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

platform::Result<Ipv6Address> parse_ipv6(std::string_view text) {
    const std::u32string input = to_code_points(text);
    auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };
    auto fail = [] { return platform::fail("invalid IPv6 address"); };
    Ipv6Address address{};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t pointer = 0;
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return fail();
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) return fail();
        if (at(pointer) == ':') {
            if (compress) return fail();
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return fail();
            pointer -= length;
            if (piece_index > 6) return fail();
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return fail();
                    }
                }
                if (!is_ascii_digit(at(pointer))) return fail();
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail();
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail();
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail();
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == kEof) return fail();
        } else if (at(pointer) != kEof) {
            return fail();
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail();
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<size_t> compress;
    size_t longest = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out;
    bool ignore0 = false;
    char buf[8];
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        (void)ec;
        out.append(buf, end);
        if (i != 7) out += ':';
    }
    return out;
}

platform::Result<Host> parse_opaque_host(std::string_view input) {
    const std::u32string cps = to_code_points(input);
    for (char32_t c : cps) {
        if (is_forbidden_host_cp(c)) return platform::fail("invalid domain character");
    }
    Host host;
    host.name = utf8_percent_encode(input, EncodeSet::c0_control);
    host.kind = host.name.empty() ? Host::Kind::empty : Host::Kind::opaque;
    return host;
}

platform::Result<Host> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return platform::fail("invalid IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return platform::fail(address.error());
        Host host;
        host.kind = Host::Kind::ipv6;
        host.ipv6 = *address;
        return host;
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return platform::fail("empty host");
    const std::string domain = platform::utf8_lossy(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain, false);
    if (!ascii_domain) return platform::fail(ascii_domain.error());
    Host host;
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address) return platform::fail(address.error());
        host.kind = Host::Kind::ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = Host::Kind::domain;
    host.name = std::move(*ascii_domain);
    return host;
}

std::string serialize_host(const Host& host) {
    switch (host.kind) {
        case Host::Kind::ipv4:
            return serialize_ipv4(host.ipv4);
        case Host::Kind::ipv6:
            return "[" + serialize_ipv6(host.ipv6) + "]";
        default:
            return host.name;
    }
}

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
