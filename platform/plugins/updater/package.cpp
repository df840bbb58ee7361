/*
 * Checks that a file and a signed manifest entry agree, and turns a semantic version into Debian
 * version text. verify_package digests the file and checks the signature over that digest;
 * verify_signed_claims then compares the version and file named in the trusted comment with the
 * offered ones.
 */
#include "platform/plugins/updater/package.hpp"

#include <string>

namespace platform::updater {

bool is_plain_file_name(std::string_view name) {
    // Allows up to 255 bytes, as a single path component. A leading "-" could be read as an
    // option, and a leading "." as a hidden or relative name.
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == '-') {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+' ||
                        c == '~';
        if (!ok) return false;
    }
    return true;
}

std::string debian_version(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    // Example: 1.2.3-rc.1+b.5 becomes "1.2.3~rc.1+b.5".
    if (!version.pre_release.empty()) text += "~" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

Result<void> verify_signed_claims(const PublicKey& key, const Signature& signature,
                                  std::string_view version, std::string_view file_name) {
    // The comment's global signature is checked before any of its fields is read.
    if (auto ok = verify_trusted_comment(key, signature); !ok) return ok;
    auto fields = parse_trusted_comment(signature.trusted_comment);
    if (!fields) return fail(fields.error());
    // The comparison is of exact text, so "1.2.0" and "1.2" differ.
    if (fields->version != version) {
        return fail("the update's signature is for version " + fields->version +
                    ", not the offered version " + std::string(version));
    }
    if (fields->file != file_name) {
        return fail("the update's signature is for the file " + fields->file + ", not " +
                    std::string(file_name));
    }
    return {};
}

Result<void> verify_package(const PublicKey& key, const Signature& signature,
                            std::string_view version, std::string_view file_name, int fd) {
    auto digest = digest_file(fd);
    if (!digest) return fail("cannot read the downloaded update: " + digest.error());
    if (auto ok = verify(key, signature, *digest); !ok) return ok;
    return verify_signed_claims(key, signature, version, file_name);
}

}  // namespace platform::updater
