#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]): the product information's and the
// update manifest's.

#include "platform/base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty when there is none
    std::string build;        // empty when there is none
    bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

// The version as parse_semver reads it: major.minor.patch, then -pre-release and +build when
// present.
std::string semver_text(const SemVer& version);

}  // namespace platform
