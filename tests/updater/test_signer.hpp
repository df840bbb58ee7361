#pragma once
// A signer of minisign-format signatures for tests, with libsodium: fresh key pairs and
// signatures in the prehashed form (or the legacy one, to prove it is refused).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace updater_test {

struct KeyPair {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};

    static KeyPair generate();
    std::string public_key_file() const;     // the text of a .pub file
    std::string public_key_setting() const;  // base64 of that text, as the configuration holds it
};

enum class Form { prehashed, legacy };

// The text of a .minisig file for `content`.
std::string sign(const KeyPair& key, std::string_view content, std::string_view trusted_comment,
                 Form form = Form::prehashed);

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

}  // namespace updater_test
