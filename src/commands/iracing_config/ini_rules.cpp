#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"
#include "platform/unicode/unicode.hpp"
#include "src/commands/iracing_config/iracing_config.hpp"

#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace agent {
namespace {

constexpr std::string_view kIrsdkHeader = "[irsdk]";
constexpr std::string_view kKeyPrefix = "irsdklog=";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The first n code points of valid UTF-8 text. Each code point lower-cases to at least one
// code point, so comparing a lower-cased prefix this long decides the comparison without
// lower-casing the whole line.
std::string_view leading_code_points(std::string_view text, int32_t n) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t at = 0;
    for (int32_t i = 0; i < n && at < length; ++i) {
        at += U8_COUNT_TRAIL_BYTES(s[at]) + 1;
    }
    return text.substr(0, static_cast<size_t>(std::min(at, length)));
}

std::string lower_prefix(std::string_view text, size_t code_points) {
    return platform::unicode::to_lower(
        leading_code_points(text, static_cast<int32_t>(code_points + 1)));
}

std::string_view strip_one_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Classifies the line and carries the section flag past a header.
IniLine next_ini_line(std::string_view line, bool& in_irsdk_section) {
    const IniLine kind = classify_ini_line(line, in_irsdk_section);
    if (kind == IniLine::irsdk_header || kind == IniLine::other_header) {
        in_irsdk_section = kind == IniLine::irsdk_header;
    }
    return kind;
}

}  // namespace

IniLine classify_ini_line(std::string_view line, bool in_irsdk_section) {
    const std::string_view trimmed = platform::unicode::trim_white_space(line);
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
        // One code point beyond the header's length tells a longer header apart.
        return lower_prefix(trimmed, kIrsdkHeader.size()) == kIrsdkHeader ? IniLine::irsdk_header
                                                                          : IniLine::other_header;
    }
    if (in_irsdk_section && lower_prefix(trimmed, kKeyPrefix.size()).starts_with(kKeyPrefix)) {
        return IniLine::irsdk_log_key;
    }
    return IniLine::other;
}

bool irsdk_log_value_on(std::string_view key_line) {
    const std::string_view trimmed = platform::unicode::trim_white_space(key_line);
    const size_t first = trimmed.find('=');
    if (first == std::string_view::npos) return false;
    std::string_view value = trimmed.substr(first + 1);
    value = value.substr(0, value.find('='));
    return platform::unicode::trim_white_space(value) == "1";
}

std::vector<std::string_view> split_ini_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(strip_one_cr(text.substr(0, end)));
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<bool> read_irsdk_log(int fd) {
    std::array<char, 8192> buffer;
    size_t at = 0;
    size_t filled = 0;
    bool in_irsdk_section = false;
    std::string line;
    for (;;) {
        // Collect one line; reading stops after the line that decides.
        line.clear();
        bool ended = false;
        bool any = false;
        while (!ended) {
            if (at == filled) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(platform::last_os_error_text());
                }
                if (n == 0) break;
                at = 0;
                filled = static_cast<size_t>(n);
            }
            any = true;
            const char* begin = buffer.data() + at;
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', filled - at));
            const size_t take = lf != nullptr ? static_cast<size_t>(lf - begin) : filled - at;
            line.append(begin, take);
            at += take;
            if (lf != nullptr) {
                ++at;
                ended = true;
            }
        }
        if (!any) return false;  // end of the file before any key line
        if (!platform::is_valid_utf8(line)) return fail(std::string(kInvalidUtf8));
        const std::string_view text = ended ? strip_one_cr(line) : std::string_view(line);
        if (next_ini_line(text, in_irsdk_section) == IniLine::irsdk_log_key) {
            return irsdk_log_value_on(text);
        }
        if (!ended) return false;
    }
}

Result<std::string> switch_irsdk_log_on(std::string_view text) {
    if (!platform::is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    std::string out;
    out.reserve(text.size() + 16);
    bool in_irsdk_section = false;
    bool replaced = false;
    for (const std::string_view line : split_ini_lines(text)) {
        if (next_ini_line(line, in_irsdk_section) == IniLine::irsdk_log_key) {
            out += "IrsdkLog=1\n";
            replaced = true;
        } else {
            out += line;
            out += '\n';
        }
    }
    if (!replaced) return fail("IrsdkLog key not found in [irsdk] section of app.ini");
    return out;
}

}  // namespace agent
