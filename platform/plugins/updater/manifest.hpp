#pragma once
// The update manifest the release host serves (format in docs/updates.md) and the
// semantic-version order that decides whether it offers an update.

#include "platform/base/result.hpp"
#include "platform/config/semver.hpp"
#include "platform/plugins/updater/package.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform::updater {

// Largest manifest text read.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

struct Artifact {
    std::string url;        // https only
    std::string signature;  // the whole signature file text
    std::uint64_t size = 0;
    std::string file_name;  // a plain file name: no path, no leading dot, no space
};

struct Manifest {
    std::string version;
    SemVer semver;
    std::string notes;
    std::string pub_date;
    std::map<std::string, Artifact, std::less<>> platforms;
};

Result<Manifest> parse_manifest(std::string_view json_text);

// The key of this build's packages in "platforms", e.g. "linux-x86_64".
std::string_view current_platform();

// Precedence order: negative, zero or positive; build metadata is ignored.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace platform::updater
