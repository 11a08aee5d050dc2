#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureKind {
    Legacy, // "Ed": Ed25519 over the message itself
    Prehashed, // "ED": Ed25519 over the BLAKE2b-512 digest of the message
};

struct Signature {
    SignatureKind kind = SignatureKind::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{}; // over `signature` followed by `trusted_comment`
};

// The configured key: base64 of a public key file (untrusted comment line, key line).
Result<PublicKey> parse_public_key(std::string_view base64_of_file);

// A manifest's signature: base64 of a signature file (untrusted comment, signature, trusted
// comment, global signature).
Result<Signature> parse_signature(std::string_view base64_of_file);

// Checks, in order, that the signature was made with `key`, that it covers `message`, and that the
// trusted comment is the one that was signed.
Result<void> verify(PublicKey const& key, Signature const& signature, std::span<std::uint8_t const> message);

// Key ids as minisign prints them: hex, last byte first, no leading zeros.
std::string key_id_text(KeyId const& id);

} // namespace quorvel::update::minisign
