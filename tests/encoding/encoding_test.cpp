#include "platform/encoding/encoding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace platform::encoding;
using namespace std::string_literals;

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(EncodingLabels, LookupTrimsAndFoldsCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"utf-8", "UTF-8"},
        {" \tUTF8\n", "UTF-8"},
        {"x-unicode20utf8", "UTF-8"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"latin1", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"gb2312", "GBK"},
        {"big5-hkscs", "Big5"},
        {"ms932", "Shift_JIS"},
        {"windows-949", "EUC-KR"},
        {"iso-2022-kr", "replacement"},
        {"hz-gb-2312", "replacement"},
        {"utf-16", "UTF-16LE"},
        {"ucs-2", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"logical", "ISO-8859-8-I"},
        {"koi8-ru", "KOI8-U"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
    };
    for (const auto& [label, name] : cases) {
        auto encoding = encoding_for_label(label);
        ASSERT_TRUE(encoding) << label;
        EXPECT_EQ(encoding_name(*encoding), name) << label;
    }
    for (const char* unknown :
         {"", "utf-7", "utf-32", "iso-8859-1x", "utf\xC2\xA0-8", "u tf-8", "\vutf-8"}) {
        EXPECT_FALSE(encoding_for_label(unknown)) << unknown;
    }
    // Every encoding's own name is one of its labels.
    for (int i = 0; i <= static_cast<int>(Encoding::x_user_defined); ++i) {
        const auto e = static_cast<Encoding>(i);
        EXPECT_EQ(encoding_for_label(encoding_name(e)), e) << encoding_name(e);
    }
}

TEST(EncodingDecode, ByteOrderMarkWinsAndIsRemoved) {
    const std::tuple<std::string, Encoding, std::string> cases[] = {
        {"\xEF\xBB\xBF"
         "a\xC3\xA9",
         Encoding::windows_1252, "a\xC3\xA9"},
        {"\xFF\xFE"
         "a\0"s,
         Encoding::utf8, "a"},
        {"\xFE\xFF\0a"s, Encoding::windows_1252, "a"},
        {"\xEF\xBB", Encoding::windows_1252, "\xC3\xAF\xC2\xBB"},      // no full BOM: not sniffed
        {"\xEF\xBB\xBF\xEF\xBB\xBF", Encoding::utf8, "\xEF\xBB\xBF"},  // only one BOM goes
        {"", Encoding::utf16le, ""},
    };
    for (const auto& [bytes, fallback, text] : cases) {
        EXPECT_EQ(decode(bytes, fallback), text);
    }
}

TEST(EncodingDecode, MalformedUtf8BecomesReplacementPerMaximalSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF"
         "b",
         "a"s + kFffd + "b"},
        {"\xC3", kFffd},
        {"\xE2\x82", kFffd},  // truncated three-byte sequence: one replacement
        {"\xE2\x82"
         "a",
         kFffd + "a"s},
        {"\xF0\x80\x80\x80", kFffd + std::string(kFffd) + kFffd + kFffd},  // overlong
        {"\xED\xA0\x80", kFffd + std::string(kFffd) + kFffd},              // surrogate
        {"\xC0\xAF", kFffd + std::string(kFffd)},
        {"\xF4\x90\x80\x80", kFffd + std::string(kFffd) + kFffd + kFffd},  // > U+10FFFF
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(decode_without_bom_handling(bytes, Encoding::utf8), text);
    }
}

TEST(EncodingDecode, SingleByteTablesMatchTheStandardsIndexes) {
    const std::tuple<Encoding, std::string, std::string> cases[] = {
        {Encoding::windows_1252, "\xE9\x80\x9F", "\xC3\xA9\xE2\x82\xAC\xC5\xB8"},
        // Bytes that windows-1252 leaves undefined are the C1 controls, not errors.
        {Encoding::windows_1252, "\x81\x8D\x8F\x90\x9D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {Encoding::koi8_u, "\xAE\xBE", "\xD1\x9E\xD0\x8E"},
        {Encoding::windows_1255, "\xCA", "\xD6\xBA"},
        {Encoding::windows_874, "\xDB\xA1", kFffd + "\xE0\xB8\x81"s},
        {Encoding::windows_1253, "\xAA", kFffd},
        {Encoding::iso_8859_16, "\xA4\xAA\xFD", "\xE2\x82\xAC\xC8\x98\xC4\x99"},
        {Encoding::iso_8859_3, "\xA5\xA1", kFffd + "\xC4\xA6"s},
        {Encoding::iso_8859_8_i, "\xE0", "\xD7\x90"},
        {Encoding::ibm866, "\x80\x1A", "\xD0\x90\x1A"},  // the low half is always ASCII
        {Encoding::macintosh, "\xDB", "\xE2\x82\xAC"},
        {Encoding::x_user_defined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {Encoding::replacement, "anything", kFffd},
        {Encoding::replacement, "", ""},
    };
    for (const auto& [encoding, bytes, text] : cases) {
        EXPECT_EQ(decode_without_bom_handling(bytes, encoding), text) << encoding_name(encoding);
    }
}

TEST(EncodingDecode, Utf16AndMultiByte) {
    const std::tuple<Encoding, std::string, std::string> cases[] = {
        {Encoding::utf16le, "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {Encoding::utf16le,
         "\x00\xD8"
         "a\0"s,
         kFffd + "a"s},                                     // lone lead surrogate
        {Encoding::utf16le, "a\0b"s, "a"s + kFffd},         // odd trailing byte
        {Encoding::utf16be, "\0a\xDC\x00"s, "a"s + kFffd},  // lone trail surrogate
        {Encoding::shift_jis, "\x82\xA0\xB1", "\xE3\x81\x82\xEF\xBD\xB1"},
        {Encoding::gbk, "\xC4\xE3", "\xE4\xBD\xA0"},
        {Encoding::gb18030, "\x81\x30\x81\x30", "\xC2\x80"},
        {Encoding::big5, "\xA4\x40", "\xE4\xB8\x80"},
        {Encoding::euc_kr, "\xB0\xA1", "\xEA\xB0\x80"},
        {Encoding::euc_jp, "\xA4\xA2", "\xE3\x81\x82"},
        {Encoding::iso_2022_jp, "\x1B$B$\"\x1B(Ba",
         "\xE3\x81\x82"
         "a"},
        {Encoding::shift_jis, "a\x82", "a"s + kFffd},  // lead byte at the end
    };
    for (const auto& [encoding, bytes, text] : cases) {
        EXPECT_EQ(decode_without_bom_handling(bytes, encoding), text) << encoding_name(encoding);
    }
}

// The standard's decoders frame bytes differently from ICU's converters in these places.
TEST(EncodingDecode, MultiByteFramingFollowsTheStandard) {
    const std::tuple<Encoding, std::string, std::string> cases[] = {
        {Encoding::shift_jis, "\x80\xA0", "\xC2\x80"s + kFffd},
        {Encoding::gbk, "\x80", "\xE2\x82\xAC"},
        {Encoding::gb18030, "\xA3\xA0", "\xE3\x80\x80"},
        {Encoding::gb18030,
         "\x8E\x34\xC6\x35"
         "a",
         kFffd + "a"s},  // unassigned four-byte range
        {Encoding::gb18030,
         "\x81\x30"
         "a",
         kFffd + "0a"s},                             // broken four-byte start
        {Encoding::gb18030, "\x81\x30\x81", kFffd},  // ends inside a sequence
        {Encoding::euc_kr, "\x80\xFF", kFffd + std::string(kFffd)},
        {Encoding::euc_kr, "\xC9\xA1", kFffd},  // user-defined row
        {Encoding::euc_kr,
         "\xB0"
         "[\xB0\xA1",
         kFffd + "[\xEA\xB0\x80"s},  // ASCII trail kept
        {Encoding::euc_jp, "\x80\x8E\x34", kFffd + std::string(kFffd) + "4"},
        {Encoding::euc_jp, "\x8E\xB1", "\xEF\xBD\xB1"},
        {Encoding::big5, "\x88\x62\x88\xA5", "\xC3\x8A\xCC\x84\xC3\xAA\xCC\x8C"},
        {Encoding::big5, "\x81\x40", kFffd + "@"s},  // no row below 0x87
        {Encoding::big5, "\xA1\x80", kFffd},         // a non-ASCII bad trail is consumed
        {Encoding::iso_2022_jp, "\x1B(J\\~\x1B(I1\x1B(B\\", "\xC2\xA5\xE2\x80\xBE\xEF\xBD\xB1\\"},
        {Encoding::iso_2022_jp, "\x1B(B\x1B(Ba", kFffd + "a"s},  // two escapes in a row
        {Encoding::iso_2022_jp, "\x1B$Bx", kFffd},               // a character cut off at the end
        {Encoding::iso_2022_jp, "\x1B(Xa", kFffd + "(Xa"s},      // unknown escape: bytes read again
        {Encoding::iso_2022_jp, "\x1B$B$\x1B(Ba", kFffd + "a"s},  // escape inside a character
        {Encoding::iso_2022_jp, "a\x0E\x80", "a"s + kFffd + kFffd},
    };
    for (const auto& [encoding, bytes, text] : cases) {
        EXPECT_EQ(decode_without_bom_handling(bytes, encoding), text) << encoding_name(encoding);
    }
}

TEST(EncodingDecode, LongInputKeepsSurrogatePairsWhole) {
    // An odd offset puts a surrogate pair across every internal chunk boundary.
    std::string utf16 = "a\0"s;
    std::string expected = "a";
    for (int i = 0; i < 40000; ++i) {
        utf16 += "\x3D\xD8\x00\xDE"s;
        expected += "\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(decode_without_bom_handling(utf16, Encoding::utf16le), expected);
}

TEST(EncodingContentType, CharsetParameter) {
    const std::pair<std::string, std::optional<Encoding>> cases[] = {
        {"text/plain; charset=ISO-8859-1", Encoding::windows_1252},
        {"text/plain;charset=\"utf-16\"", Encoding::utf16le},
        {"text/html; q=1; CHARSET=koi8-r", Encoding::koi8_r},
        {"text/plain ;\tcharset=latin1 ", Encoding::windows_1252},
        {"text/plain; charset=\"lat\\in1\"", Encoding::windows_1252},
        {"text/plain; charset=latin1; charset=utf-8", Encoding::windows_1252},
        {"text/plain;", std::nullopt},
        {"text/plain", std::nullopt},
        {"text/plain; charset=bogus", std::nullopt},
        {"text/plain; charset=", std::nullopt},
        {"text/plain; charset", std::nullopt},
        {"text/plain; charset=\"latin1", std::nullopt},
        {"text/plain; charset=lat in1", std::nullopt},
        {"textplain; charset=latin1", std::nullopt},
        {"/plain; charset=latin1", std::nullopt},
        {"text/pl\xC3\xA1in; charset=latin1", std::nullopt},  // a byte beyond 0x7E
        {"text/plain; charset=latin1\x01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(encoding_from_content_type(value), expected) << value;
    }
}

TEST(EncodingBody, DecodesByContentTypeWithUtf8Fallback) {
    EXPECT_EQ(decode_body("\xE9", "text/plain; charset=ISO-8859-1"), "\xC3\xA9");
    EXPECT_EQ(decode_body("\xE9", std::nullopt), kFffd);
    EXPECT_EQ(decode_body("\xE9", "text/plain; charset=nope"), kFffd);
    EXPECT_EQ(decode_body("\xE9", "text/plain; charset=latin1\x7F"), kFffd);
    EXPECT_EQ(decode_body("\xFF\xFE"
                          "a\0"s,
                          "text/plain; charset=latin1"),
              "a");
    EXPECT_EQ(decode_body("caf\xC3\xA9", "application/json"), "caf\xC3\xA9");
}

// Single-byte tables are built on first use; first uses from several threads must not race.
TEST(EncodingThreads, ConcurrentFirstUseOfTables) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good] {
            for (int i = 0; i < 20; ++i) {
                const bool ok =
                    decode_body("\xE9", "text/plain; charset=latin1") == "\xC3\xA9" &&
                    decode_without_bom_handling("\xAE", Encoding::koi8_u) == "\xD1\x9E" &&
                    decode_without_bom_handling("\xA4\x40", Encoding::big5) == "\xE4\xB8\x80";
                if (ok) ++good;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 80);
}

}  // namespace
