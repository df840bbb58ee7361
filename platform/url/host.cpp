// Hosts: domain to ASCII (UTS #46 through ICU), IPv4 and IPv6 parsing and serialization, opaque
// hosts, and the host parser.

#include "platform/url/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/base/fatal.hpp"
#include "platform/base/utf8.hpp"

#include "platform/url/url_internal.hpp"

namespace platform::url {

using namespace internal;

namespace {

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

}  // namespace platform::url
