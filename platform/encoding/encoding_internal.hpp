#pragma once
// Helpers shared by the decoders: the per-encoding table, ICU converters and the sequence
// lookup the legacy multi-byte decoders frame around. Private to platform/encoding.

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/encoding/encoding.hpp"

namespace platform::encoding::internal {

struct Info {
    std::string_view name;
    const char* icu;  // ICU converter, or nullptr when decoded here
};

inline constexpr std::size_t kEncodingCount =
    static_cast<std::size_t>(Encoding::x_user_defined) + 1;
const Info& info(Encoding e);

constexpr char32_t kUnmapped = 0xFFFD;

inline bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterDeleter>;

ConverterPtr open_converter(const char* name);

// Whole-input conversion with ICU's own framing; malformed input becomes one U+FFFD each.
std::string decode_with_icu(std::string_view bytes, const char* name);

// ICU converts one complete multi-byte sequence; the byte framing around it (which bytes form
// a sequence, what an error consumes, single bytes like 0x80) follows the standard's decoders,
// where ICU's own framing differs.
class SequenceLookup {
  public:
    explicit SequenceLookup(const char* name, bool pua_is_unmapped)
        : converter_(open_converter(name)), pua_is_unmapped_(pua_is_unmapped) {}

    // Appends the sequence's code points; false when the table has none for it.
    bool append(std::string& out, const unsigned char* bytes, size_t length);

  private:
    ConverterPtr converter_;
    bool pua_is_unmapped_;
};

bool is_single_byte(Encoding e);
// The high half (bytes 0x80..0xFF) of a single-byte encoding; kUnmapped where it has none.
using HighHalf = std::array<char32_t, 128>;
const HighHalf& single_byte_table(Encoding e);

std::string decode_shift_jis(std::string_view input);
std::string decode_euc_kr(std::string_view input);
std::string decode_euc_jp(std::string_view input);
std::string decode_gb18030(std::string_view input);
std::string decode_big5(std::string_view input);
std::string decode_iso_2022_jp(std::string_view input);

}  // namespace platform::encoding::internal
