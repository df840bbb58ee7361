// Single-byte encodings: the high halves of ICU's tables, patched where they differ from the
// standard's indexes.

#include "platform/encoding/encoding.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/encoding/encoding_internal.hpp"

namespace platform::encoding {

using namespace internal;

namespace {

// ISO-8859-16, high half.
constexpr std::array<char16_t, 128> kIso8859_16 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B,
    0x008C, 0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x0105, 0x0141,
    0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

struct Patch {
    Encoding encoding;
    unsigned char byte;
    char32_t code_point;  // kUnmapped: the standard's index has no entry
};

// Where ICU's table and the standard's index disagree (checked for every high-half byte of
// every single-byte encoding), plus the windows-1252 bytes that some ICU builds leave
// unmapped although the standard maps them to the C1 control of the same value.
constexpr Patch kPatches[] = {
    {Encoding::koi8_u, 0xAE, 0x045E},          {Encoding::koi8_u, 0xBE, 0x040E},
    {Encoding::windows_874, 0xDB, kUnmapped},  {Encoding::windows_874, 0xDC, kUnmapped},
    {Encoding::windows_874, 0xDD, kUnmapped},  {Encoding::windows_874, 0xDE, kUnmapped},
    {Encoding::windows_874, 0xFC, kUnmapped},  {Encoding::windows_874, 0xFD, kUnmapped},
    {Encoding::windows_874, 0xFE, kUnmapped},  {Encoding::windows_874, 0xFF, kUnmapped},
    {Encoding::windows_1253, 0xAA, kUnmapped}, {Encoding::windows_1255, 0xCA, 0x05BA},
    {Encoding::windows_1252, 0x81, 0x0081},    {Encoding::windows_1252, 0x8D, 0x008D},
    {Encoding::windows_1252, 0x8F, 0x008F},    {Encoding::windows_1252, 0x90, 0x0090},
    {Encoding::windows_1252, 0x9D, 0x009D},
};

HighHalf build_single_byte_table(Encoding e) {
    HighHalf table{};
    if (e == Encoding::iso_8859_16) {
        std::copy(kIso8859_16.begin(), kIso8859_16.end(), table.begin());
        return table;
    }
    ConverterPtr converter = open_converter(info(e).icu);
    for (int b = 0x80; b <= 0xFF; ++b) {
        ucnv_reset(converter.get());
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
        const char byte = static_cast<char>(b);
        const char* source = &byte;
        UChar out[4];
        UChar* target = out;
        ucnv_toUnicode(converter.get(), &target, out + 4, &source, source + 1, nullptr, true,
                       &status);
        table[static_cast<size_t>(b - 0x80)] =
            (U_FAILURE(status) || target != out + 1) ? kUnmapped : static_cast<char32_t>(out[0]);
    }
    for (const Patch& patch : kPatches) {
        if (patch.encoding == e) table[patch.byte - 0x80u] = patch.code_point;
    }
    return table;
}
}  // namespace

namespace internal {

bool is_single_byte(Encoding e) { return e >= Encoding::ibm866 && e <= Encoding::x_mac_cyrillic; }

const HighHalf& single_byte_table(Encoding e) {
    static std::array<HighHalf, kEncodingCount> tables;
    static std::array<std::once_flag, kEncodingCount> built;
    const auto i = static_cast<size_t>(e);
    std::call_once(built[i], [&] { tables[i] = build_single_byte_table(e); });
    return tables[i];
}

}  // namespace internal
}  // namespace platform::encoding
