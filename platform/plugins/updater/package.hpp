#pragma once
// What makes a downloaded file the package a manifest offered; checked by the agent after the
// download and again by the privileged installer on its own copy.

#include "platform/base/result.hpp"
#include "platform/config/semver.hpp"
#include "platform/plugins/updater/signature.hpp"

#include <cstdint>
#include <string_view>

namespace platform::updater {

// Largest package a manifest may declare.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} << 30;

// Letters, digits and ". _ + ~ -", not starting with "." or "-": no path, no option.
bool is_plain_file_name(std::string_view name);

// The package's version for a semantic version: a pre-release follows "~", which dpkg orders
// before the release as semantic versions do (after "-" dpkg reads a Debian revision, ordered
// after it).
std::string debian_version(const SemVer& version);

// What holds without the file: the signature is by `key`, and its signed trusted comment names
// `version` and `file_name`. An older signed package offered under a newer version fails here.
Result<void> verify_signed_claims(const PublicKey& key, const Signature& signature,
                                  std::string_view version, std::string_view file_name);

// The signed claims above, and the signature over exactly the file's bytes (read from its start).
Result<void> verify_package(const PublicKey& key, const Signature& signature,
                            std::string_view version, std::string_view file_name, int fd);

}  // namespace platform::updater
