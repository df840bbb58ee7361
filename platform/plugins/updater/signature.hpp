#pragma once
// Detached signatures in the minisign format, checked with libsodium (no Debian library reads
// the format, so the few lines of it are parsed here).
//
// Public key file: an "untrusted comment:" line, then base64 of "Ed" + key id (8) + Ed25519
// public key (32). Signature file: an "untrusted comment:" line; base64 of algorithm (2) + key
// id (8) + Ed25519 signature (64); a "trusted comment: " line; base64 of the global signature
// (64) over the signature bytes followed by the trusted comment. Only the prehashed algorithm
// "ED" (the signature covers the BLAKE2b-512 digest of the file) is accepted.

#include "platform/base/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The configured form: base64 of the whole public key file.
Result<PublicKey> parse_public_key_setting(std::string_view base64_text);

// The text of a signature file; a legacy (not prehashed) signature is refused, and so is a NUL
// byte anywhere, which no program argument can carry to the install helper.
Result<Signature> parse_signature_file(std::string_view text);

// Key id as the tools print it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

Digest digest_bytes(std::span<const std::uint8_t> bytes);
// The digest of an open file from its start; fails with the system's message.
Result<Digest> digest_file(int fd);

// Checks the key id and the global signature over the trusted comment: all that needs no byte
// of the signed file.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);
// Checks the key id, the signature over the digest and the global signature over the
// trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest);

// The fields of a trusted comment of the form "timestamp:<n> version:<v> file:<name>":
// space-separated name:value pairs; version and file must each occur exactly once.
struct TrustedFields {
    std::string version;
    std::string file;
};
Result<TrustedFields> parse_trusted_comment(std::string_view comment);

}  // namespace platform::updater
