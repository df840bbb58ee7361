#include "platform/encoding/encoding.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/utf8.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::encoding {

namespace {

struct Label {
    std::string_view label;
    Encoding encoding;
};

// Every label of the Encoding Standard, sorted for binary search.
constexpr Label kLabels[] = {
    {"866", Encoding::ibm866},
    {"ansi_x3.4-1968", Encoding::windows_1252},
    {"arabic", Encoding::iso_8859_6},
    {"ascii", Encoding::windows_1252},
    {"asmo-708", Encoding::iso_8859_6},
    {"big5", Encoding::big5},
    {"big5-hkscs", Encoding::big5},
    {"chinese", Encoding::gbk},
    {"cn-big5", Encoding::big5},
    {"cp1250", Encoding::windows_1250},
    {"cp1251", Encoding::windows_1251},
    {"cp1252", Encoding::windows_1252},
    {"cp1253", Encoding::windows_1253},
    {"cp1254", Encoding::windows_1254},
    {"cp1255", Encoding::windows_1255},
    {"cp1256", Encoding::windows_1256},
    {"cp1257", Encoding::windows_1257},
    {"cp1258", Encoding::windows_1258},
    {"cp819", Encoding::windows_1252},
    {"cp866", Encoding::ibm866},
    {"csbig5", Encoding::big5},
    {"cseuckr", Encoding::euc_kr},
    {"cseucpkdfmtjapanese", Encoding::euc_jp},
    {"csgb2312", Encoding::gbk},
    {"csibm866", Encoding::ibm866},
    {"csiso2022jp", Encoding::iso_2022_jp},
    {"csiso2022kr", Encoding::replacement},
    {"csiso58gb231280", Encoding::gbk},
    {"csiso88596e", Encoding::iso_8859_6},
    {"csiso88596i", Encoding::iso_8859_6},
    {"csiso88598e", Encoding::iso_8859_8},
    {"csiso88598i", Encoding::iso_8859_8_i},
    {"csisolatin1", Encoding::windows_1252},
    {"csisolatin2", Encoding::iso_8859_2},
    {"csisolatin3", Encoding::iso_8859_3},
    {"csisolatin4", Encoding::iso_8859_4},
    {"csisolatin5", Encoding::windows_1254},
    {"csisolatin6", Encoding::iso_8859_10},
    {"csisolatin9", Encoding::iso_8859_15},
    {"csisolatinarabic", Encoding::iso_8859_6},
    {"csisolatincyrillic", Encoding::iso_8859_5},
    {"csisolatingreek", Encoding::iso_8859_7},
    {"csisolatinhebrew", Encoding::iso_8859_8},
    {"cskoi8r", Encoding::koi8_r},
    {"csksc56011987", Encoding::euc_kr},
    {"csmacintosh", Encoding::macintosh},
    {"csshiftjis", Encoding::shift_jis},
    {"csunicode", Encoding::utf16le},
    {"cyrillic", Encoding::iso_8859_5},
    {"dos-874", Encoding::windows_874},
    {"ecma-114", Encoding::iso_8859_6},
    {"ecma-118", Encoding::iso_8859_7},
    {"elot_928", Encoding::iso_8859_7},
    {"euc-jp", Encoding::euc_jp},
    {"euc-kr", Encoding::euc_kr},
    {"gb18030", Encoding::gb18030},
    {"gb2312", Encoding::gbk},
    {"gb_2312", Encoding::gbk},
    {"gb_2312-80", Encoding::gbk},
    {"gbk", Encoding::gbk},
    {"greek", Encoding::iso_8859_7},
    {"greek8", Encoding::iso_8859_7},
    {"hebrew", Encoding::iso_8859_8},
    {"hz-gb-2312", Encoding::replacement},
    {"ibm819", Encoding::windows_1252},
    {"ibm866", Encoding::ibm866},
    {"iso-10646-ucs-2", Encoding::utf16le},
    {"iso-2022-cn", Encoding::replacement},
    {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-jp", Encoding::iso_2022_jp},
    {"iso-2022-kr", Encoding::replacement},
    {"iso-8859-1", Encoding::windows_1252},
    {"iso-8859-10", Encoding::iso_8859_10},
    {"iso-8859-11", Encoding::windows_874},
    {"iso-8859-13", Encoding::iso_8859_13},
    {"iso-8859-14", Encoding::iso_8859_14},
    {"iso-8859-15", Encoding::iso_8859_15},
    {"iso-8859-16", Encoding::iso_8859_16},
    {"iso-8859-2", Encoding::iso_8859_2},
    {"iso-8859-3", Encoding::iso_8859_3},
    {"iso-8859-4", Encoding::iso_8859_4},
    {"iso-8859-5", Encoding::iso_8859_5},
    {"iso-8859-6", Encoding::iso_8859_6},
    {"iso-8859-6-e", Encoding::iso_8859_6},
    {"iso-8859-6-i", Encoding::iso_8859_6},
    {"iso-8859-7", Encoding::iso_8859_7},
    {"iso-8859-8", Encoding::iso_8859_8},
    {"iso-8859-8-e", Encoding::iso_8859_8},
    {"iso-8859-8-i", Encoding::iso_8859_8_i},
    {"iso-8859-9", Encoding::windows_1254},
    {"iso-ir-100", Encoding::windows_1252},
    {"iso-ir-101", Encoding::iso_8859_2},
    {"iso-ir-109", Encoding::iso_8859_3},
    {"iso-ir-110", Encoding::iso_8859_4},
    {"iso-ir-126", Encoding::iso_8859_7},
    {"iso-ir-127", Encoding::iso_8859_6},
    {"iso-ir-138", Encoding::iso_8859_8},
    {"iso-ir-144", Encoding::iso_8859_5},
    {"iso-ir-148", Encoding::windows_1254},
    {"iso-ir-149", Encoding::euc_kr},
    {"iso-ir-157", Encoding::iso_8859_10},
    {"iso-ir-58", Encoding::gbk},
    {"iso8859-1", Encoding::windows_1252},
    {"iso8859-10", Encoding::iso_8859_10},
    {"iso8859-11", Encoding::windows_874},
    {"iso8859-13", Encoding::iso_8859_13},
    {"iso8859-14", Encoding::iso_8859_14},
    {"iso8859-15", Encoding::iso_8859_15},
    {"iso8859-2", Encoding::iso_8859_2},
    {"iso8859-3", Encoding::iso_8859_3},
    {"iso8859-4", Encoding::iso_8859_4},
    {"iso8859-5", Encoding::iso_8859_5},
    {"iso8859-6", Encoding::iso_8859_6},
    {"iso8859-7", Encoding::iso_8859_7},
    {"iso8859-8", Encoding::iso_8859_8},
    {"iso8859-9", Encoding::windows_1254},
    {"iso88591", Encoding::windows_1252},
    {"iso885910", Encoding::iso_8859_10},
    {"iso885911", Encoding::windows_874},
    {"iso885913", Encoding::iso_8859_13},
    {"iso885914", Encoding::iso_8859_14},
    {"iso885915", Encoding::iso_8859_15},
    {"iso88592", Encoding::iso_8859_2},
    {"iso88593", Encoding::iso_8859_3},
    {"iso88594", Encoding::iso_8859_4},
    {"iso88595", Encoding::iso_8859_5},
    {"iso88596", Encoding::iso_8859_6},
    {"iso88597", Encoding::iso_8859_7},
    {"iso88598", Encoding::iso_8859_8},
    {"iso88599", Encoding::windows_1254},
    {"iso_8859-1", Encoding::windows_1252},
    {"iso_8859-15", Encoding::iso_8859_15},
    {"iso_8859-1:1987", Encoding::windows_1252},
    {"iso_8859-2", Encoding::iso_8859_2},
    {"iso_8859-2:1987", Encoding::iso_8859_2},
    {"iso_8859-3", Encoding::iso_8859_3},
    {"iso_8859-3:1988", Encoding::iso_8859_3},
    {"iso_8859-4", Encoding::iso_8859_4},
    {"iso_8859-4:1988", Encoding::iso_8859_4},
    {"iso_8859-5", Encoding::iso_8859_5},
    {"iso_8859-5:1988", Encoding::iso_8859_5},
    {"iso_8859-6", Encoding::iso_8859_6},
    {"iso_8859-6:1987", Encoding::iso_8859_6},
    {"iso_8859-7", Encoding::iso_8859_7},
    {"iso_8859-7:1987", Encoding::iso_8859_7},
    {"iso_8859-8", Encoding::iso_8859_8},
    {"iso_8859-8:1988", Encoding::iso_8859_8},
    {"iso_8859-9", Encoding::windows_1254},
    {"iso_8859-9:1989", Encoding::windows_1254},
    {"koi", Encoding::koi8_r},
    {"koi8", Encoding::koi8_r},
    {"koi8-r", Encoding::koi8_r},
    {"koi8-ru", Encoding::koi8_u},
    {"koi8-u", Encoding::koi8_u},
    {"koi8_r", Encoding::koi8_r},
    {"korean", Encoding::euc_kr},
    {"ks_c_5601-1987", Encoding::euc_kr},
    {"ks_c_5601-1989", Encoding::euc_kr},
    {"ksc5601", Encoding::euc_kr},
    {"ksc_5601", Encoding::euc_kr},
    {"l1", Encoding::windows_1252},
    {"l2", Encoding::iso_8859_2},
    {"l3", Encoding::iso_8859_3},
    {"l4", Encoding::iso_8859_4},
    {"l5", Encoding::windows_1254},
    {"l6", Encoding::iso_8859_10},
    {"l9", Encoding::iso_8859_15},
    {"latin1", Encoding::windows_1252},
    {"latin2", Encoding::iso_8859_2},
    {"latin3", Encoding::iso_8859_3},
    {"latin4", Encoding::iso_8859_4},
    {"latin5", Encoding::windows_1254},
    {"latin6", Encoding::iso_8859_10},
    {"logical", Encoding::iso_8859_8_i},
    {"mac", Encoding::macintosh},
    {"macintosh", Encoding::macintosh},
    {"ms932", Encoding::shift_jis},
    {"ms_kanji", Encoding::shift_jis},
    {"replacement", Encoding::replacement},
    {"shift-jis", Encoding::shift_jis},
    {"shift_jis", Encoding::shift_jis},
    {"sjis", Encoding::shift_jis},
    {"sun_eu_greek", Encoding::iso_8859_7},
    {"tis-620", Encoding::windows_874},
    {"ucs-2", Encoding::utf16le},
    {"unicode", Encoding::utf16le},
    {"unicode-1-1-utf-8", Encoding::utf8},
    {"unicode11utf8", Encoding::utf8},
    {"unicode20utf8", Encoding::utf8},
    {"unicodefeff", Encoding::utf16le},
    {"unicodefffe", Encoding::utf16be},
    {"us-ascii", Encoding::windows_1252},
    {"utf-16", Encoding::utf16le},
    {"utf-16be", Encoding::utf16be},
    {"utf-16le", Encoding::utf16le},
    {"utf-8", Encoding::utf8},
    {"utf8", Encoding::utf8},
    {"visual", Encoding::iso_8859_8},
    {"windows-1250", Encoding::windows_1250},
    {"windows-1251", Encoding::windows_1251},
    {"windows-1252", Encoding::windows_1252},
    {"windows-1253", Encoding::windows_1253},
    {"windows-1254", Encoding::windows_1254},
    {"windows-1255", Encoding::windows_1255},
    {"windows-1256", Encoding::windows_1256},
    {"windows-1257", Encoding::windows_1257},
    {"windows-1258", Encoding::windows_1258},
    {"windows-31j", Encoding::shift_jis},
    {"windows-874", Encoding::windows_874},
    {"windows-949", Encoding::euc_kr},
    {"x-cp1250", Encoding::windows_1250},
    {"x-cp1251", Encoding::windows_1251},
    {"x-cp1252", Encoding::windows_1252},
    {"x-cp1253", Encoding::windows_1253},
    {"x-cp1254", Encoding::windows_1254},
    {"x-cp1255", Encoding::windows_1255},
    {"x-cp1256", Encoding::windows_1256},
    {"x-cp1257", Encoding::windows_1257},
    {"x-cp1258", Encoding::windows_1258},
    {"x-euc-jp", Encoding::euc_jp},
    {"x-gbk", Encoding::gbk},
    {"x-mac-cyrillic", Encoding::x_mac_cyrillic},
    {"x-mac-roman", Encoding::macintosh},
    {"x-mac-ukrainian", Encoding::x_mac_cyrillic},
    {"x-sjis", Encoding::shift_jis},
    {"x-unicode20utf8", Encoding::utf8},
    {"x-user-defined", Encoding::x_user_defined},
    {"x-x-big5", Encoding::big5},
};

static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const Label& a, const Label& b) { return a.label < b.label; }));
static_assert(std::adjacent_find(std::begin(kLabels), std::end(kLabels),
                                 [](const Label& a, const Label& b) {
                                     return a.label == b.label;
                                 }) == std::end(kLabels));

struct Info {
    std::string_view name;
    const char* icu;  // ICU converter, or nullptr when decoded here
};

// Indexed by Encoding. The single-byte converters are the ICU tables whose high halves were
// compared against the standard's indexes; the differences are patched in single_byte_table().
// The multi-byte decoders below frame the bytes themselves and ask ICU only for the table.
constexpr Info kInfo[] = {
    {"UTF-8", nullptr},
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ibm-912_P100-1995"},
    {"ISO-8859-3", "ibm-913_P100-2000"},
    {"ISO-8859-4", "ibm-914_P100-1995"},
    {"ISO-8859-5", "ibm-915_P100-1995"},
    {"ISO-8859-6", "ibm-1089_P100-1995"},
    {"ISO-8859-7", "ibm-9005_X110-2007"},
    {"ISO-8859-8", "ibm-5012_P100-1999"},
    {"ISO-8859-8-I", "ibm-5012_P100-1999"},
    {"ISO-8859-10", "iso-8859_10-1998"},
    {"ISO-8859-13", "ibm-921_P100-1995"},
    {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ibm-923_P100-1998"},
    {"ISO-8859-16", nullptr},  // not in ICU's standard data
    {"KOI8-R", "ibm-878_P100-1996"},
    {"KOI8-U", "ibm-1168_P100-2002"},
    {"macintosh", "macos-0_2-10.2"},
    {"windows-874", "windows-874-2000"},
    {"windows-1250", "ibm-5346_P100-1998"},
    {"windows-1251", "ibm-5347_P100-1998"},
    {"windows-1252", "ibm-5348_P100-1997"},
    {"windows-1253", "ibm-5349_P100-1998"},
    {"windows-1254", "ibm-5350_P100-1998"},
    {"windows-1255", "ibm-9447_P100-2002"},
    {"windows-1256", "ibm-9448_X100-2005"},
    {"windows-1257", "ibm-9449_P100-2002"},
    {"windows-1258", "ibm-5354_P100-1998"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"GBK", "gb18030"},  // the standard decodes GBK with the gb18030 decoder
    {"gb18030", "gb18030"},
    {"Big5", "ibm-5471_P100-2006"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", nullptr},  // decoded here, with the EUC-JP table for JIS X 0208
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
    {"replacement", nullptr},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
    {"x-user-defined", nullptr},
};
static_assert(std::size(kInfo) == static_cast<size_t>(Encoding::x_user_defined) + 1);

const Info& info(Encoding e) { return kInfo[static_cast<size_t>(e)]; }

bool is_single_byte(Encoding e) { return e >= Encoding::ibm866 && e <= Encoding::x_mac_cyrillic; }

constexpr char32_t kUnmapped = 0xFFFD;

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

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

ConverterPtr open_converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        platform::fatal(std::string("ICU converter missing: ") + name);
    }
    return converter;
}

using HighHalf = std::array<char32_t, 128>;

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

const HighHalf& single_byte_table(Encoding e) {
    static std::array<HighHalf, std::size(kInfo)> tables;
    static std::array<std::once_flag, std::size(kInfo)> built;
    const auto i = static_cast<size_t>(e);
    std::call_once(built[i], [&] { tables[i] = build_single_byte_table(e); });
    return tables[i];
}

// Every unmapped or malformed input becomes exactly one U+FFFD, whatever ICU's own
// substitution character for the converter would be.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    static const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

std::string decode_with_icu(std::string_view bytes, const char* name) {
    ConverterPtr converter = open_converter(name);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), to_u_replacement, nullptr, nullptr, nullptr, &status);
    std::string out;
    out.reserve(bytes.size());
    std::vector<UChar> chunk(16 * 1024);
    std::vector<char> utf8(chunk.size() * 3);
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    // A surrogate pair may straddle two chunks; its lead is carried over, not converted alone.
    std::optional<UChar> carried_lead;
    while (true) {
        UChar* target = chunk.data();
        if (carried_lead) *target++ = *std::exchange(carried_lead, std::nullopt);
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, end, nullptr,
                       true, &status);
        if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
            platform::fatal("ICU conversion failed: " + std::string(u_errorName(status)));
        }
        const bool more = status == U_BUFFER_OVERFLOW_ERROR;
        auto length = static_cast<int32_t>(target - chunk.data());
        if (more && length > 0 && U16_IS_LEAD(chunk[static_cast<size_t>(length - 1)])) {
            carried_lead = chunk[static_cast<size_t>(--length)];
        }
        int32_t written = 0;
        UErrorCode utf8_status = U_ZERO_ERROR;
        u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &written, chunk.data(),
                           length, 0xFFFD, nullptr, &utf8_status);
        out.append(utf8.data(), static_cast<size_t>(written));
        if (!more) break;
    }
    return out;
}

// ICU converts one complete multi-byte sequence; the byte framing around it (which bytes form
// a sequence, what an error consumes, single bytes like 0x80) follows the standard's decoders,
// where ICU's own framing differs.
class SequenceLookup {
  public:
    explicit SequenceLookup(const char* name, bool pua_is_unmapped)
        : converter_(open_converter(name)), pua_is_unmapped_(pua_is_unmapped) {}

    // Appends the sequence's code points; false when the table has none for it.
    bool append(std::string& out, const unsigned char* bytes, size_t length) {
        ucnv_reset(converter_.get());
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
        const char* source = reinterpret_cast<const char*>(bytes);
        UChar units[8];
        UChar* target = units;
        ucnv_toUnicode(converter_.get(), &target, units + 8, &source, source + length, nullptr,
                       true, &status);
        if (U_FAILURE(status) || target == units) return false;
        const auto count = static_cast<int32_t>(target - units);
        std::string decoded;
        for (int32_t i = 0; i < count;) {
            UChar32 c;
            U16_NEXT(units, i, count, c);
            if (U_IS_SURROGATE(c)) return false;
            if (pua_is_unmapped_ && c >= 0xE000 && c <= 0xF8FF) return false;
            append_utf8(decoded, static_cast<char32_t>(c));
        }
        out += decoded;
        return true;
    }

  private:
    ConverterPtr converter_;
    bool pua_is_unmapped_;
};

bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

std::string decode_shift_jis(std::string_view input) {
    SequenceLookup lookup(info(Encoding::shift_jis).icu, false);
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::string out;
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b <= 0x80) {
            append_utf8(out, b);
            ++i;
        } else if (in(b, 0xA1, 0xDF)) {
            append_utf8(out, 0xFF61 + b - 0xA1);
            ++i;
        } else if (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) {
            if (i + 1 == n) {
                out += "\xEF\xBF\xBD";
                break;
            }
            const unsigned char t = s[i + 1];
            if (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC)) {
                const unsigned pointer =
                    (b - (b < 0xA0 ? 0x81u : 0xC1u)) * 188 + t - (t < 0x7F ? 0x40u : 0x41u);
                if (pointer >= 8836 && pointer <= 10715) {
                    append_utf8(out, 0xE000 + pointer - 8836);
                    i += 2;
                    continue;
                }
                if (lookup.append(out, s + i, 2)) {
                    i += 2;
                    continue;
                }
            }
            out += "\xEF\xBF\xBD";
            i += t < 0x80 ? 1 : 2;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string decode_euc_kr(std::string_view input) {
    SequenceLookup lookup(info(Encoding::euc_kr).icu, true);
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::string out;
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
        } else if (in(b, 0x81, 0xFE)) {
            if (i + 1 == n) {
                out += "\xEF\xBF\xBD";
                break;
            }
            const unsigned char t = s[i + 1];
            if (in(t, 0x41, 0xFE) && lookup.append(out, s + i, 2)) {
                i += 2;
                continue;
            }
            out += "\xEF\xBF\xBD";
            i += t < 0x80 ? 1 : 2;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string decode_euc_jp(std::string_view input) {
    SequenceLookup lookup(info(Encoding::euc_jp).icu, true);
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::string out;
    auto error = [&out] { out += "\xEF\xBF\xBD"; };
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b != 0x8E && b != 0x8F && !in(b, 0xA1, 0xFE)) {
            error();
            ++i;
            continue;
        }
        if (i + 1 == n) {
            error();
            break;
        }
        const unsigned char t = s[i + 1];
        if (b == 0x8E && in(t, 0xA1, 0xDF)) {
            append_utf8(out, 0xFF61 - 0xA1 + t);
            i += 2;
        } else if (b == 0x8F && in(t, 0xA1, 0xFE)) {
            if (i + 2 == n) {
                error();
                break;
            }
            const unsigned char u = s[i + 2];
            if (in(u, 0xA1, 0xFE) && lookup.append(out, s + i, 3)) {
                i += 3;
                continue;
            }
            error();
            i += u < 0x80 ? 2 : 3;
        } else {
            if (in(b, 0xA1, 0xFE) && in(t, 0xA1, 0xFE) && lookup.append(out, s + i, 2)) {
                i += 2;
                continue;
            }
            error();
            i += t < 0x80 ? 1 : 2;
        }
    }
    return out;
}

std::string decode_gb18030(std::string_view input) {
    SequenceLookup lookup(info(Encoding::gb18030).icu, false);
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::string out;
    auto error = [&out] { out += "\xEF\xBF\xBD"; };
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b == 0x80) {
            out += "\xE2\x82\xAC";
            ++i;
            continue;
        }
        if (b == 0xFF) {
            error();
            ++i;
            continue;
        }
        if (i + 1 == n) {
            error();
            break;
        }
        const unsigned char second = s[i + 1];
        if (in(second, 0x30, 0x39)) {
            if (i + 2 == n || (in(s[i + 2], 0x81, 0xFE) && i + 3 == n)) {
                error();  // the stream ends inside a four-byte sequence
                break;
            }
            if (!in(s[i + 2], 0x81, 0xFE) || !in(s[i + 3], 0x30, 0x39)) {
                error();  // only the first byte is consumed
                ++i;
                continue;
            }
            if (!lookup.append(out, s + i, 4)) error();
            i += 4;
            continue;
        }
        if (in(second, 0x40, 0x7E) || in(second, 0x80, 0xFE)) {
            if (b == 0xA3 && second == 0xA0) {
                out += "\xE3\x80\x80";  // ICU keeps this one in the private use area
                i += 2;
                continue;
            }
            if (lookup.append(out, s + i, 2)) {
                i += 2;
                continue;
            }
        }
        error();
        i += second < 0x80 ? 1 : 2;
    }
    return out;
}

std::string decode_big5(std::string_view input) {
    SequenceLookup lookup(info(Encoding::big5).icu, true);
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::string out;
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (!in(b, 0x81, 0xFE)) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (i + 1 == n) {
            out += "\xEF\xBF\xBD";
            break;
        }
        const unsigned char t = s[i + 1];
        if (in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE)) {
            const unsigned pointer = (b - 0x81u) * 157 + t - (t < 0x7F ? 0x40u : 0x62u);
            // Four pointers decode to a letter and a combining mark.
            const char* pair = pointer == 1133   ? "\xC3\x8A\xCC\x84"
                               : pointer == 1135 ? "\xC3\x8A\xCC\x8C"
                               : pointer == 1164 ? "\xC3\xAA\xCC\x84"
                               : pointer == 1166 ? "\xC3\xAA\xCC\x8C"
                                                 : nullptr;
            if (pair) {
                out += pair;
                i += 2;
                continue;
            }
            // The standard's index starts at lead 0x87; ICU maps 0x81-0x86 to private use.
            if (b >= 0x87 && lookup.append(out, s + i, 2)) {
                i += 2;
                continue;
            }
        }
        out += "\xEF\xBF\xBD";
        i += t < 0x80 ? 1 : 2;
    }
    return out;
}

std::string decode_iso_2022_jp(std::string_view input) {
    // JIS X 0208 rows and cells are looked up through the EUC-JP table (each byte + 0x80).
    SequenceLookup jis0208(info(Encoding::euc_jp).icu, true);
    enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
    State state = State::ascii;
    State output_state = State::ascii;
    unsigned char lead = 0;
    size_t lead_at = 0;
    bool output = false;  // an escape sequence was the last thing seen
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    const size_t n = input.size();
    std::string out;
    auto error = [&out] { out += "\xEF\xBF\xBD"; };
    for (size_t i = 0;;) {
        const bool eof = i >= n;
        const unsigned char b = eof ? 0 : s[i];
        ++i;
        switch (state) {
            case State::ascii:
            case State::roman:
            case State::katakana:
            case State::lead_byte:
                if (eof) return out;
                if (b == 0x1B) {
                    state = State::escape_start;
                    break;
                }
                output = false;
                if (state == State::katakana) {
                    if (in(b, 0x21, 0x5F)) {
                        append_utf8(out, 0xFF61 - 0x21 + b);
                    } else {
                        error();
                    }
                } else if (state == State::lead_byte) {
                    if (in(b, 0x21, 0x7E)) {
                        lead = b;
                        state = State::trail_byte;
                    } else {
                        error();
                    }
                } else if (b > 0x7F || b == 0x0E || b == 0x0F) {
                    error();
                } else if (state == State::roman && b == 0x5C) {
                    out += "\xC2\xA5";
                } else if (state == State::roman && b == 0x7E) {
                    out += "\xE2\x80\xBE";
                } else {
                    out += static_cast<char>(b);
                }
                break;
            case State::trail_byte:
                state = eof || b != 0x1B ? State::lead_byte : State::escape_start;
                if (!eof && in(b, 0x21, 0x7E)) {
                    const unsigned char pair[2] = {static_cast<unsigned char>(lead | 0x80),
                                                   static_cast<unsigned char>(b | 0x80)};
                    if (jis0208.append(out, pair, 2)) break;
                }
                error();
                break;
            case State::escape_start:
                if (!eof && (b == 0x24 || b == 0x28)) {
                    lead = b;
                    lead_at = i - 1;
                    state = State::escape;
                    break;
                }
                if (!eof) --i;  // the byte is read again in the restored state
                output = false;
                state = output_state;
                error();
                break;
            case State::escape: {
                std::optional<State> next;
                if (!eof && lead == 0x28 && b == 0x42) next = State::ascii;
                if (!eof && lead == 0x28 && b == 0x4A) next = State::roman;
                if (!eof && lead == 0x28 && b == 0x49) next = State::katakana;
                if (!eof && lead == 0x24 && (b == 0x40 || b == 0x42)) next = State::lead_byte;
                lead = 0;
                if (next) {
                    state = output_state = *next;
                    // Two escape sequences in a row are an error.
                    if (std::exchange(output, true)) error();
                    break;
                }
                i = lead_at;  // the designator byte (and this one) are read again
                output = false;
                state = output_state;
                error();
                break;
            }
        }
    }
}

bool is_ascii_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    std::string lower(label);
    for (char& c : lower) c = ascii_lower(c);
    const auto* it =
        std::lower_bound(std::begin(kLabels), std::end(kLabels), lower,
                         [](const Label& l, const std::string& v) { return l.label < v; });
    if (it == std::end(kLabels) || it->label != lower) return std::nullopt;
    return it->encoding;
}

std::string_view encoding_name(Encoding encoding) { return info(encoding).name; }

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
