/*
 * Produces minisign-format keys and signatures with libsodium for the updater tests. generate()
 * makes an Ed25519 pair with a random 8-byte id. public_key_file() base64-encodes "Ed", the id and
 * the public key under an untrusted comment line, and public_key_setting() base64-encodes that
 * whole text again. sign() signs the content or its hash, then signs that signature followed by
 * the trusted comment.
 */
#include "tests/updater/test_signer.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace updater_test {
namespace {

void init() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::string base64(std::string_view bytes) {
    init();
    // The length libsodium reports counts a terminating NUL, so the string holds one byte more
    // than the base64 text until the resize below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string unbase64(std::string_view text) {
    init();
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // No characters are ignored and no end pointer is passed, so any character outside the
    // alphabet, a newline included, makes decoding fail and throw. The text's length is always
    // enough room, since decoded bytes are fewer.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("not base64");
    }
    out.resize(length);
    return out;
}

KeyPair KeyPair::generate() {
    init();
    KeyPair pair;
    crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
    randombytes_buf(pair.key_id.data(), pair.key_id.size());
    return pair;
}

std::string KeyPair::public_key_file() const {
    std::string raw = "Ed";
    raw += as_text(key_id.data(), key_id.size());
    raw += as_text(public_key.data(), public_key.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string id;
    // Counts down from the last byte, so the id prints as a little-endian number: id bytes 01 02 …
    // 08 give "0807060504030201".
    for (std::size_t i = key_id.size(); i-- > 0;) {
        id.push_back(hex[key_id[i] >> 4]);
        id.push_back(hex[key_id[i] & 0xF]);
    }
    return "untrusted comment: minisign public key " + id + "\n" + base64(raw) + "\n";
}

std::string KeyPair::public_key_setting() const { return base64(public_key_file()); }

std::string sign(const KeyPair& key, std::string_view content, std::string_view trusted_comment,
                 Form form) {
    init();
    std::vector<unsigned char> message;
    if (form == Form::prehashed) {
        // The prehashed form signs the unkeyed 64-byte BLAKE2b hash and is tagged "ED". The legacy
        // form signs the raw content and is tagged "Ed".
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(),
                           reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           nullptr, 0);
    } else {
        message.assign(content.begin(), content.end());
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         key.secret_key.data());
    std::string line = form == Form::prehashed ? "ED" : "Ed";
    line += as_text(key.key_id.data(), key.key_id.size());
    line += as_text(signature.data(), signature.size());

    // The second signature covers the content signature plus the bare trusted comment, without its
    // "trusted comment: " prefix, so changing either breaks it.
    std::string global_message(as_text(signature.data(), signature.size()));
    global_message += trusted_comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), key.secret_key.data());
    return "untrusted comment: signature from the test signer\n" + base64(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base64(as_text(global.data(), global.size())) + "\n";
}

}  // namespace updater_test
