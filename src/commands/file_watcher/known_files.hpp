#pragma once
// The set of entry paths already present in the watched folder or already reported. Paths
// are equal when their components are: "/" separates, doubled or trailing "/" and "."
// components make no difference, letter case does.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace agent {

struct PathComponentsHash {
    std::size_t operator()(std::string_view path) const noexcept;
};

struct PathComponentsEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

using KnownFiles = std::unordered_set<std::string, PathComponentsHash, PathComponentsEqual>;

}  // namespace agent
