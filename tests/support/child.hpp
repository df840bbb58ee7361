#pragma once

#include <functional>
#include <string>

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

struct ChildBounds {
    // An alarm that ends a child that waits; 0 sets none.
    unsigned deadline_seconds = 0;
    // A 4 GiB cap on the child's address space, so memory that grows without bound ends it
    // quickly. Not set in sanitizer builds, which reserve vast address space.
    bool cap_address_space = false;
};

// Runs fn in a forked child and returns what it returned, with "<killed by signal N>"
// appended when the child died by a signal. An exception fn throws is caught in the child
// and returned as "<exception: what>", so the child never runs on into the rest of the
// test program.
std::string in_child(const std::function<std::string()>& fn, ChildBounds bounds = {});

// Reads fd to its end, retrying interrupted reads.
std::string read_all(int fd);

}  // namespace test_support
