/*
 * Reads minisign public key and signature files into fixed-size byte arrays and checks them with
 * libsodium's Ed25519 and BLAKE2b. Parsing splits the text with lines_of and decodes each base64
 * line with decode_exact, which demands an exact byte count. Verification needs the key ids to
 * match, the signature to cover the file's digest, and the global signature to cover the signature
 * bytes followed by the trusted comment. Each function that calls libsodium runs init_sodium
 * first.
 */
#include "platform/plugins/updater/signature.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/os_error.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// The longest trusted comment accepted, counted in bytes after the prefix.
constexpr std::size_t kMaxTrustedComment = 1024;

void init_sodium() {
    // call_once runs the initialisation once even when threads race, and a failure ends the
    // process because no check could run without it.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) platform::fatal("libsodium cannot be initialised");
    });
}

// The lines of a small text file; a final line feed ends the last line, CR before LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Example: "a\r\nb\n\n" gives ["a", "b"]: the CR is dropped, and the trailing empty line is
    // removed below.
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Decodes base64 text that must come to exactly `size` bytes.
bool decode_exact(std::string_view b64, std::uint8_t* out, std::size_t size) {
    init_sodium();
    // Room for the largest decode of the text plus slack: 56 characters give 45 bytes of room for
    // a 42-byte key.
    std::vector<unsigned char> buffer(b64.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, so decoding stops at the first character outside the alphabet,
    // and the end check below then refuses the line.
    if (sodium_base642bin(buffer.data(), buffer.size(), b64.data(), b64.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    // The whole line must be consumed and the byte count must match, so trailing text or a value
    // of another length fails.
    if (end != b64.data() + b64.size() || length != size) return false;
    std::memcpy(out, buffer.data(), size);
    return true;
}

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    // Needs exactly two lines once trailing empty ones are dropped; the text of the untrusted
    // comment is never read.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return fail("updater public key is not a minisign public key file");
    }
    std::array<std::uint8_t, 42> raw{};
    if (!decode_exact(lines[1], raw.data(), raw.size())) {
        return fail("updater public key is not valid: its key line is not 42 bytes of base64");
    }
    // The 42 bytes hold "Ed" at offset 0, the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10.
    if (raw[0] != 'E' || raw[1] != 'd') {
        return fail("updater public key is not valid: unknown key algorithm");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view base64_text) {
    init_sodium();
    // The setting is base64 of the whole key file, so this decodes to the file's text, which then
    // passes through the same checks as a file.
    std::vector<unsigned char> buffer(base64_text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(buffer.data(), buffer.size(), base64_text.data(), base64_text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64_text.data() + base64_text.size()) {
        return fail("updater public key is not valid base64");
    }
    // Only the `length` decoded bytes are passed on, not the buffer's slack.
    return parse_public_key_file(
        std::string_view(reinterpret_cast<const char*>(buffer.data()), length));
}

Result<Signature> parse_signature_file(std::string_view text) {
    // Checked on the whole text before it is split into lines.
    if (text.find('\0') != std::string_view::npos) {
        return fail("update signature is not valid: it contains a NUL byte");
    }
    const auto lines = lines_of(text);
    // Four lines: the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail("update signature is not a minisign signature file");
    }
    std::array<std::uint8_t, 74> raw{};
    if (!decode_exact(lines[1], raw.data(), raw.size())) {
        return fail("update signature is not valid: its signature line is not 74 bytes of base64");
    }
    // "Ed" marks the legacy algorithm, which signs the file itself; only "ED", which signs the
    // digest, gets past the next check.
    if (raw[0] == 'E' && raw[1] == 'd') {
        return fail(
            "update signature uses the legacy algorithm; only prehashed signatures are accepted");
    }
    if (raw[0] != 'E' || raw[1] != 'D') {
        return fail("update signature is not valid: unknown signature algorithm");
    }
    Signature signature;
    // The 74 bytes hold the algorithm at offset 0, the key id at offset 2 and the signature at
    // offset 10.
    std::memcpy(signature.key_id.data(), raw.data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), raw.data() + 10, signature.signature.size());
    // The comment is the rest of the line after "trusted comment: ", with any CR already removed
    // by lines_of.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    if (signature.trusted_comment.size() > kMaxTrustedComment) {
        return fail("update signature is not valid: its trusted comment is too long");
    }
    if (!decode_exact(lines[3], signature.global_signature.data(),
                      signature.global_signature.size())) {
        return fail(
            "update signature is not valid: its global signature is not 64 bytes of base64");
    }
    return signature;
}

std::string key_id_text(const KeyId& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Counts down from the last byte: an id whose first byte is 0x01 and whose last byte is 0xAB
    // prints as "AB...01".
    for (std::size_t i = id.size(); i-- > 0;) {
        out.push_back(hex[id[i] >> 4]);
        out.push_back(hex[id[i] & 0xF]);
    }
    return out;
}

Digest digest_bytes(std::span<const std::uint8_t> bytes) {
    init_sodium();
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    return digest;
}

Result<Digest> digest_file(int fd) {
    init_sodium();
    crypto_generichash_state state;
    // Uses the full 64-byte BLAKE2b output, which matches the size of Digest, with no key.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    while (true) {
        // pread reads at an explicit offset starting from 0 and leaves the descriptor's own offset
        // where it was.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            // An interrupted read is retried at the same offset; any other error fails with the
            // system's text.
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        if (got == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    init_sodium();
    // Key ids are compared first, so a foreign signature fails with both ids named rather than as
    // a signature mismatch.
    if (signature.key_id != key.key_id) {
        return fail("update signature was made with another key (key id " +
                    key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
    }
    // The signed message is the 64 signature bytes followed by the bytes of the comment.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail("update signature's trusted comment is not signed by the key");
    }
    return {};
}

Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest) {
    init_sodium();
    // With a foreign key id the digest is not checked, and verify_trusted_comment then fails on
    // the id with its own message.
    if (signature.key_id != key.key_id) return verify_trusted_comment(key, signature);
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0) {
        return fail("update signature does not match the downloaded file");
    }
    // A matching file signature still needs the global signature over the trusted comment to pass.
    return verify_trusted_comment(key, signature);
}

Result<TrustedFields> parse_trusted_comment(std::string_view comment) {
    std::optional<std::string> version;
    std::optional<std::string> file;
    while (!comment.empty()) {
        // Splits at single spaces; consecutive spaces give empty fields, which are skipped below.
        const auto end = comment.find(' ');
        const std::string_view field = comment.substr(0, end);
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
        if (field.empty()) continue;
        // Splits at the first colon only, so "file:a:b" names the file "a:b".
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) {
            return fail("update signature's trusted comment has a field without a name");
        }
        const std::string_view name = field.substr(0, colon);
        const std::string value(field.substr(colon + 1));
        auto* slot = name == "version" ? &version : name == "file" ? &file : nullptr;
        if (!slot) continue;  // timestamp and fields of later formats
        // A second version or file field fails instead of replacing the first.
        if (*slot) {
            return fail("update signature's trusted comment names its " + std::string(name) +
                        " twice");
        }
        *slot = value;
    }
    if (!version || !file) {
        return fail("update signature's trusted comment does not name the version and the file");
    }
    return TrustedFields{*version, *file};
}

}  // namespace platform::updater
