// ICU converters: whole-input conversion (UTF-16BE/LE) and the single-sequence lookup of the
// legacy multi-byte decoders.

#include "platform/encoding/encoding.hpp"

#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/base/fatal.hpp"
#include "platform/base/utf8.hpp"

#include "platform/encoding/encoding_internal.hpp"

namespace platform::encoding {

using namespace internal;

namespace {

// Every unmapped or malformed input becomes exactly one U+FFFD, whatever ICU's own
// substitution character for the converter would be.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    static const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

namespace internal {

ConverterPtr open_converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        platform::fatal(std::string("ICU converter missing: ") + name);
    }
    return converter;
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

bool SequenceLookup::append(std::string& out, const unsigned char* bytes, size_t length) {
    ucnv_reset(converter_.get());
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    const char* source = reinterpret_cast<const char*>(bytes);
    UChar units[8];
    UChar* target = units;
    ucnv_toUnicode(converter_.get(), &target, units + 8, &source, source + length, nullptr, true,
                   &status);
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

}  // namespace internal
}  // namespace platform::encoding
