#pragma once
// WHATWG Encoding: the label table, BOM sniffing and decoding to UTF-8 (malformed input
// becomes U+FFFD; decoding never fails), and the response-body decode that picks the
// encoding from a Content-Type value.

#include <optional>
#include <string>
#include <string_view>

namespace platform::encoding {

enum class Encoding {
    utf8,
    ibm866,
    iso_8859_2,
    iso_8859_3,
    iso_8859_4,
    iso_8859_5,
    iso_8859_6,
    iso_8859_7,
    iso_8859_8,
    iso_8859_8_i,
    iso_8859_10,
    iso_8859_13,
    iso_8859_14,
    iso_8859_15,
    iso_8859_16,
    koi8_r,
    koi8_u,
    macintosh,
    windows_874,
    windows_1250,
    windows_1251,
    windows_1252,
    windows_1253,
    windows_1254,
    windows_1255,
    windows_1256,
    windows_1257,
    windows_1258,
    x_mac_cyrillic,
    gbk,
    gb18030,
    big5,
    euc_jp,
    iso_2022_jp,
    shift_jis,
    euc_kr,
    replacement,
    utf16be,
    utf16le,
    x_user_defined,
};

// "get an encoding": trims ASCII whitespace, matches ASCII case-insensitively.
std::optional<Encoding> encoding_for_label(std::string_view label);
// The encoding's name as the standard writes it, e.g. "UTF-8", "windows-1252".
std::string_view encoding_name(Encoding encoding);

// "BOM sniff": the encoding a leading byte-order mark selects, if any.
std::optional<Encoding> bom_sniff(std::string_view bytes);

// "decode": BOM sniffing (the BOM wins over `fallback` and is removed), then decoding.
std::string decode(std::string_view bytes, Encoding fallback);
// Decoding with `encoding` only; no BOM handling.
std::string decode_without_bom_handling(std::string_view bytes, Encoding encoding);

// The encoding named by the "charset" parameter of a Content-Type value; none when the
// value holds a byte other than tab and 0x20..0x7E, is not a valid media type, has no
// charset parameter or names no known encoding.
std::optional<Encoding> encoding_from_content_type(std::string_view content_type);

// A response body as text: the Content-Type's charset (UTF-8 when absent or unusable;
// pass nullopt when the response has no Content-Type), BOM sniffing, decoding.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace platform::encoding
