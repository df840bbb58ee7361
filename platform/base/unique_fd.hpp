#pragma once
// An owned file descriptor.

#include <utility>

namespace platform {

// Owns one file descriptor (or none, -1) and closes it at scope end.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held, if any, and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes and reports the close's own failure, which may be a deferred write error.
    bool close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace platform
