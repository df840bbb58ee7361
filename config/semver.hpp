#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]) for the product information.

#include "platform/base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace agent {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty when there is none
    std::string build;        // empty when there is none
    bool operator==(const SemVer&) const = default;
};

platform::Result<SemVer> parse_semver(std::string_view text);

}  // namespace agent
