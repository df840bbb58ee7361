#pragma once
// The updater's own small HTTPS client (one libcurl easy handle per transfer): https only,
// redirects followed only to https, the peer's certificate and host name verified, and every
// body bounded by a size the caller knows in advance.

#include "platform/base/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::updater {

struct Transport {
    // Trust anchors in place of the system's CA store; tests give their own CA here. There is
    // no way to switch verification off.
    std::optional<std::string> ca_file;
    // Set from another thread to end a transfer early; it then fails.
    const std::atomic<bool>* cancel = nullptr;
};

// A GET whose whole body (at most max_bytes) is the result; any status but 200 fails.
Result<std::string> fetch_text(std::string_view url, std::size_t max_bytes,
                               const Transport& transport);

// A GET whose body is written to fd and must be exactly `size` bytes: a longer body is cut off
// and fails at the first byte too many, a shorter one fails at its end. `progress` gets the
// bytes written so far after each write.
Result<void> download_to(std::string_view url, int fd, std::uint64_t size,
                         const Transport& transport,
                         const std::function<void(std::uint64_t)>& progress);

}  // namespace platform::updater
