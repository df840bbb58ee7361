// Decoding: BOM sniffing, the dispatch to each encoding's decoder, and the charset of a
// Content-Type value.

#include "platform/encoding/encoding.hpp"

#include "platform/base/utf8.hpp"

#include "platform/encoding/encoding_internal.hpp"

namespace platform::encoding {

using namespace internal;

namespace {

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<Encoding> bom_sniff(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return Encoding::utf8;
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return Encoding::utf16be;
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return Encoding::utf16le;
    return std::nullopt;
}

std::string decode_without_bom_handling(std::string_view bytes, Encoding encoding) {
    if (encoding == Encoding::utf8) return platform::utf8_lossy(bytes);
    if (encoding == Encoding::replacement) {
        return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    }
    if (encoding == Encoding::x_user_defined) {
        std::string out;
        out.reserve(bytes.size() * 2);
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
        }
        return out;
    }
    if (is_single_byte(encoding)) {
        const HighHalf& table = single_byte_table(encoding);
        std::string out;
        out.reserve(bytes.size() * 2);
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            if (b < 0x80) {
                out += ch;
            } else {
                append_utf8(out, table[b - 0x80u]);
            }
        }
        return out;
    }
    switch (encoding) {
        case Encoding::shift_jis:
            return decode_shift_jis(bytes);
        case Encoding::euc_kr:
            return decode_euc_kr(bytes);
        case Encoding::euc_jp:
            return decode_euc_jp(bytes);
        case Encoding::gbk:
        case Encoding::gb18030:
            return decode_gb18030(bytes);
        case Encoding::big5:
            return decode_big5(bytes);
        case Encoding::iso_2022_jp:
            return decode_iso_2022_jp(bytes);
        default:
            return decode_with_icu(bytes, info(encoding).icu);
    }
}

std::string decode(std::string_view bytes, Encoding fallback) {
    Encoding encoding = fallback;
    if (auto sniffed = bom_sniff(bytes)) {
        encoding = *sniffed;
        bytes.remove_prefix(encoding == Encoding::utf8 ? 3 : 2);
    }
    return decode_without_bom_handling(bytes, encoding);
}

std::optional<Encoding> encoding_from_content_type(std::string_view value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    auto is_ows = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);

    // media-type = type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] )
    size_t i = 0;
    auto token = [&]() {
        const size_t start = i;
        while (i < value.size() && is_token_char(value[i])) ++i;
        return value.substr(start, i - start);
    };
    auto skip_ows = [&] {
        while (i < value.size() && is_ows(value[i])) ++i;
    };
    if (token().empty()) return std::nullopt;
    if (i >= value.size() || value[i] != '/') return std::nullopt;
    ++i;
    if (token().empty()) return std::nullopt;

    std::optional<std::string> charset;
    while (true) {
        skip_ows();
        if (i == value.size()) break;
        if (value[i] != ';') return std::nullopt;
        ++i;
        skip_ows();
        if (i == value.size() || value[i] == ';') continue;  // empty parameter
        const std::string_view name = token();
        if (name.empty() || i >= value.size() || value[i] != '=') return std::nullopt;
        ++i;
        std::string parameter_value;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                const char c = value[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == value.size()) return std::nullopt;
                    parameter_value += value[i++];
                } else {
                    parameter_value += c;
                }
            }
            if (!closed) return std::nullopt;
        } else {
            const std::string_view t = token();
            if (t.empty()) return std::nullopt;
            parameter_value = std::string(t);
        }
        std::string lower_name(name);
        for (char& c : lower_name) c = ascii_lower(c);
        if (lower_name == "charset" && !charset) charset = std::move(parameter_value);
    }
    if (!charset) return std::nullopt;
    return encoding_for_label(*charset);
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
    Encoding encoding = Encoding::utf8;
    if (content_type) encoding = encoding_from_content_type(*content_type).value_or(Encoding::utf8);
    return decode(bytes, encoding);
}
}  // namespace platform::encoding
