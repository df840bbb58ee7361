// Percent-encoding: the encode sets, UTF-8 percent-encode and percent-decode.

#include "platform/url/url.hpp"

#include "platform/base/utf8.hpp"

#include "platform/url/url_internal.hpp"

namespace platform::url {

using namespace internal;

namespace {

void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

}  // namespace

namespace internal {

void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        append_utf8(out, c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (char b : bytes) percent_encode_byte(out, static_cast<unsigned char>(b));
}

}  // namespace internal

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

}  // namespace platform::url
