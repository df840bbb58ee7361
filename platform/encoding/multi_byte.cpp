// The legacy multi-byte decoders: Shift_JIS, EUC-KR, EUC-JP, gb18030 (and GBK) and Big5. Each
// frames the bytes as the standard's decoder does and looks complete sequences up through ICU.

#include "platform/encoding/encoding.hpp"

#include "platform/base/utf8.hpp"

#include "platform/encoding/encoding_internal.hpp"

namespace platform::encoding {

using namespace internal;

namespace internal {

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

}  // namespace internal
}  // namespace platform::encoding
