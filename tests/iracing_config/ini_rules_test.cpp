#include "src/commands/iracing_config/iracing_config.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

using namespace agent;

namespace {

constexpr const char* kNotFound = "IrsdkLog key not found in [irsdk] section of app.ini";
constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// The check's reader over the bytes, through a real file descriptor.
Result<bool> check_text(const std::string& text) {
    const int fd = ::memfd_create("app.ini", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        throw std::runtime_error("memfd write failed");
    }
    auto answer = read_irsdk_log(fd);
    ::close(fd);
    return answer;
}

std::string describe(const Result<bool>& r) { return r ? (*r ? "true" : "false") : r.error(); }
std::string describe(const Result<std::string>& r) { return r ? *r : r.error(); }

}  // namespace

TEST(IniLineRules, ClassifiesOneLine) {
    struct Case {
        const char* line;
        bool in_section;
        IniLine kind;
    };
    using K = IniLine;
    const Case cases[] = {
        {"[irsdk]", false, K::irsdk_header},
        {"[IrSdK]", true, K::irsdk_header},
        {"[IRSD\xE2\x84\xAA]", false, K::irsdk_header},  // KELVIN SIGN counts as k
        {"\t \xC2\xA0[irsdk]\xC2\x85\r", false, K::irsdk_header},
        {"\xEF\xBB\xBF[irsdk]", false, K::other},  // BOM is kept by the trim
        {"\xE2\x80\x8B[irsdk]", false, K::other},  // ZERO WIDTH SPACE is no white space
        {"[ irsdk ]", false, K::other_header},
        {"[irsdk]]", false, K::other_header},
        {"[irsdkx]", false, K::other_header},
        {"[]", true, K::other_header},
        {"[Graphics]", true, K::other_header},
        {"[irsdk] ; comment", false, K::other},
        {"[irsdk", false, K::other},
        {"[", true, K::other},
        {"IrsdkLog=1", true, K::irsdk_log_key},
        {"IrsdkLog=1", false, K::other},
        {"  irsdklog=0 ; c", true, K::irsdk_log_key},
        {"IRSDKLOG=", true, K::irsdk_log_key},
        {"IRSD\xE2\x84\xAALOG=1", true, K::irsdk_log_key},
        {"\xC2\xA0IrsdkLog=1", true, K::irsdk_log_key},
        {"IrsdkLog = 1", true, K::other},
        {"IrsdkLog", true, K::other},
        {"IrsdkLogging=1", true, K::other},
        {";IrsdkLog=1", true, K::other},
        {"#IrsdkLog=1", true, K::other},
        {"", true, K::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(classify_ini_line(c.line, c.in_section), c.kind);
    }
}

TEST(IniLineRules, KeyValue) {
    struct Case {
        const char* line;
        bool on;
    };
    const Case cases[] = {
        {"IrsdkLog=1", true},
        {"  IrsdkLog= 1  ", true},
        {"IrsdkLog=1=2", true},
        {"IrsdkLog=\xC2\xA0"
         "1",
         true},
        {"IrsdkLog=1\r", true},
        {"IrsdkLog=0", false},
        {"IrsdkLog=", false},
        {"IrsdkLog==1", false},
        {"IrsdkLog=01", false},
        {"IrsdkLog=true", false},
        {"IrsdkLog=1 ; on", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(irsdk_log_value_on(c.line), c.on);
    }
}

// Whole files through both the check's line reader and the switch's rewrite.
TEST(IniLineRules, FilesThroughCheckAndSwitch) {
    struct Case {
        const char* name;
        std::string text;
        std::string check;     // "true", "false" or the failure text
        std::string switched;  // the new text or the failure text
    };
    // After "[irsdk]\n;" and the pad, the next byte is the last of the first 8192-byte read.
    const std::string pad(8182, 'x');
    const std::string key_pad = pad.substr(4);  // the key line starts 4 bytes before the end
    const Case cases[] = {
        {"on", "[irsdk]\nIrsdkLog=1\n", "true", "[irsdk]\nIrsdkLog=1\n"},
        {"off", "[irsdk]\nIrsdkLog=0\n", "false", "[irsdk]\nIrsdkLog=1\n"},
        {"crlf and capitals", "[IRSDK]\r\nirsdklog=1\r\n", "true", "[IRSDK]\nIrsdkLog=1\n"},
        {"indented header", "   [irsdk]\nIrsdkLog=1\n", "true", "   [irsdk]\nIrsdkLog=1\n"},
        {"blanks around =", "[irsdk]\nIrsdkLog = 1\n", "false", kNotFound},
        {"trimmed value", "[irsdk]\n  IrsdkLog= 1  \n", "true", "[irsdk]\nIrsdkLog=1\n"},
        {"comment after value", "[irsdk]\nIrsdkLog=1 ;c\n", "false", "[irsdk]\nIrsdkLog=1\n"},
        {"indented key, comment", "[IRSDK]\n\tirsdklog=0 ; c\n", "false", "[IRSDK]\nIrsdkLog=1\n"},
        {"second equals", "[irsdk]\nIrsdkLog=1=2\n", "true", "[irsdk]\nIrsdkLog=1\n"},
        {"empty value", "[irsdk]\nIrsdkLog=\n", "false", "[irsdk]\nIrsdkLog=1\n"},
        {"value true", "[irsdk]\nIrsdkLog=true\n", "false", "[irsdk]\nIrsdkLog=1\n"},
        {"value 01", "[irsdk]\nIrsdkLog=01\n", "false", "[irsdk]\nIrsdkLog=1\n"},
        {"key before section", "IrsdkLog=1\n[irsdk]\n", "false", kNotFound},
        {"first key decides; all replaced", "[irsdk]\nIrsdkLog=0\n[irsdk]\nIrsdkLog=1\n", "false",
         "[irsdk]\nIrsdkLog=1\n[irsdk]\nIrsdkLog=1\n"},
        {"two keys in one section", "[irsdk]\nIrsdkLog=0\nIrsdkLog=0\n", "false",
         "[irsdk]\nIrsdkLog=1\nIrsdkLog=1\n"},
        {"other section between", "[irsdk]\nOther=1\n[Graphics]\nIrsdkLog=1\n[irsdk]\nIrsdkLog=1\n",
         "true", "[irsdk]\nOther=1\n[Graphics]\nIrsdkLog=1\n[irsdk]\nIrsdkLog=1\n"},
        {"key under other section kept",
         "[irsdk]\nIrsdkLog=0\n[Graphics]\nIrsdkLog=0\n[irsdk]\nIrsdkLog=0\n", "false",
         "[irsdk]\nIrsdkLog=1\n[Graphics]\nIrsdkLog=0\n[irsdk]\nIrsdkLog=1\n"},
        {"commented header is none", "[irsdk]\n[Graphics] ; note\nIrsdkLog=1\n", "true",
         "[irsdk]\n[Graphics] ; note\nIrsdkLog=1\n"},
        {"blanks inside brackets", "[ irsdk ]\nIrsdkLog=1\n", "false", kNotFound},
        {"commented key", "[irsdk]\n;IrsdkLog=1\n#IrsdkLog=1\n", "false", kNotFound},
        {"bom before header", "\xEF\xBB\xBF[irsdk]\nIrsdkLog=1\n", "false", kNotFound},
        {"bom kept on rewrite", "\xEF\xBB\xBF; x\n[irsdk]\nIrsdkLog=0\n", "false",
         "\xEF\xBB\xBF; x\n[irsdk]\nIrsdkLog=1\n"},
        {"lone cr ends no line", "[irsdk]\rIrsdkLog=1\n", "false", kNotFound},
        {"cr inside a line stays", "[irsdk]\nA=1\rB=2\nIrsdkLog=0\n", "false",
         "[irsdk]\nA=1\rB=2\nIrsdkLog=1\n"},
        {"two crs before lf keep one", "[irsdk]\r\r\nA=1\r\r\nIrsdkLog=0\n", "false",
         "[irsdk]\r\nA=1\r\nIrsdkLog=1\n"},
        {"crlf lines keep their text", "[irsdk]\r\n A = b \r\nIrsdkLog=0\r\n", "false",
         "[irsdk]\n A = b \nIrsdkLog=1\n"},
        {"last line without lf", "[irsdk]\nIrsdkLog=1", "true", "[irsdk]\nIrsdkLog=1\n"},
        {"blank last line stays", "[irsdk]\nIrsdkLog=0\n\n", "false", "[irsdk]\nIrsdkLog=1\n\n"},
        {"last line ends in cr", "[irsdk]\nIrsdkLog=0\nA=1\r", "false",
         "[irsdk]\nIrsdkLog=1\nA=1\r\n"},
        {"key line ends in cr", "[irsdk]\nIrsdkLog=1\r", "true", "[irsdk]\nIrsdkLog=1\n"},
        {"empty file", "", "false", kNotFound},
        {"kelvin sign header", "[IRSD\xE2\x84\xAA]\nIrsdkLog=1\n", "true",
         "[IRSD\xE2\x84\xAA]\nIrsdkLog=1\n"},
        {"unicode white space",
         "\xC2\xA0[irsdk]\xC2\x85\nIrsdkLog=\xE3\x80\x80"
         "1\n",
         "true", "\xC2\xA0[irsdk]\xC2\x85\nIrsdkLog=1\n"},
        {"invalid utf-8 after key", "[irsdk]\nIrsdkLog=1\n\xFF\n", "true", kInvalidUtf8},
        {"invalid utf-8 before key", "[irsdk]\n\xFF\nIrsdkLog=1\n", kInvalidUtf8, kInvalidUtf8},
        {"invalid utf-8 in key line", "[irsdk]\nIrsdkLog=1\xC3\n", kInvalidUtf8, kInvalidUtf8},
        // Lines against the 8192-byte read buffer: CR and LF in different reads, a character
        // split between reads, and a line longer than the buffer.
        {"crlf across reads", "[irsdk]\n;" + pad + "\r\nIrsdkLog=1\r\n", "true",
         "[irsdk]\n;" + pad + "\nIrsdkLog=1\n"},
        {"character across reads", "[irsdk]\n;" + pad + "\xC3\xA9\nIrsdkLog=1\n", "true",
         "[irsdk]\n;" + pad + "\xC3\xA9\nIrsdkLog=1\n"},
        {"long line", "[irsdk]\n;" + std::string(20000, 'y') + "\nIrsdkLog=1", "true",
         "[irsdk]\n;" + std::string(20000, 'y') + "\nIrsdkLog=1\n"},
        {"key across reads", "[irsdk]\n;" + key_pad + "\nIrsdkLog=1\n", "true",
         "[irsdk]\n;" + key_pad + "\nIrsdkLog=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(check_text(c.text)), c.check);
        EXPECT_EQ(describe(switch_irsdk_log_on(c.text)), c.switched);
    }
}
