// The ISO-2022-JP decoder: its escape-sequence states, with JIS X 0208 looked up through the
// EUC-JP table.

#include "platform/encoding/encoding.hpp"

#include <utility>

#include "platform/base/utf8.hpp"

#include "platform/encoding/encoding_internal.hpp"

namespace platform::encoding {

using namespace internal;

namespace internal {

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

}  // namespace internal
}  // namespace platform::encoding
