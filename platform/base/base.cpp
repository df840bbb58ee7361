#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"
#include "platform/base/utf8.hpp"

#include <unicode/utf8.h>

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

namespace {
thread_local bool in_task = false;
}

void set_running_task(bool running) noexcept { in_task = running; }
bool running_task() noexcept { return in_task; }

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (in_task) throw TaskAborted{};
    std::_Exit(101);
}

}  // namespace platform
