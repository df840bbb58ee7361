#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/private_folders.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/utf8.hpp"

#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in buffer.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    // Lengths beyond int32 are checked in slices; a slice boundary never splits a sequence
    // because each slice ends at a lead byte or at the end.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = std::min(bytes.size(), at + (size_t{1} << 30));
            while (end < bytes.size() && (static_cast<uint8_t>(bytes[end]) & 0xC0) == 0x80) ++end;
            if (!is_valid_utf8(bytes.substr(at, end - at))) return false;
            at = end;
        }
        return true;
    }
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<size_t>(n));
}

std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    // ICU's macros index with int32_t; longer texts are no URL, label or header anyone means.
    const auto length = static_cast<int32_t>(std::min<size_t>(utf8.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) append_utf8(out, c);
    return out;
}

namespace {
thread_local bool in_task = false;
}

void set_running_task(bool running) noexcept { in_task = running; }
bool running_task() noexcept { return in_task; }

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (in_task) throw TaskAborted{};
    end_process(101);
}

}  // namespace platform
