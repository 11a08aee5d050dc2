/*
 * Unpacks base64-wrapped minisign key and signature files into fixed-size structs and checks a
 * message against them with libsodium. Both parsers undo the outer base64, split the text into
 * lines, and then decode the base64 inside single lines. The verification step works on the parsed
 * structs alone and compares key ids before any cryptography, so a wrong key gets its own message.
 * A parsed trusted comment is just text from the file until verification has succeeded.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace quorvel::update::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

Result<void> ensure_sodium()
{
    // sodium_init is safe to call again, but once is enough; the static makes it thread-safe.
    static bool const ready = sodium_init() >= 0;
    // The first outcome is kept, so a failed start makes each later call fail too instead of
    // trying again.
    if (!ready)
        return Error::from("Could not initialise libsodium");
    return {};
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    // Empty text counts as malformed, so a blank line inside a file takes the same error path as a
    // damaged one.
    if (text.empty())
        return std::nullopt;
    // Four characters give three bytes, and the extra 3 covers what the division rounds away. The
    // 56 characters of a key line get 45 bytes of room for 42.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    char const* end = nullptr;
    // No characters are ignored, so a line break inside the base64 is refused. When an end pointer
    // is passed, libsodium can stop early and still return 0; comparing it with the end of the
    // text is what refuses trailing characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The file's lines without their LF or CR LF ends; one final line end is allowed.
std::vector<std::string_view> file_lines(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    // The views point into the caller's text, which must outlive them; both parsers keep the
    // decoded string in a local for that reason.
    std::vector<std::string_view> lines;
    while (true) {
        auto at = text.find('\n');
        auto line = text.substr(0, at);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos)
            return lines;
        text.remove_prefix(at + 1);
    }
}

Result<std::string> decode_file(std::string_view base64_of_file, char const* what)
{
    auto bytes = decode_base64(base64_of_file);
    if (!bytes)
        return Error::from(std::string(what) + " is not valid base64");
    return std::string(bytes->begin(), bytes->end());
}

// There is no bounds check here: `from` must hold at least at + N bytes. Both parsers compare the
// exact decoded size before they call this.
template<std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::vector<std::uint8_t> const& from, std::size_t at)
{
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, to.begin());
}

// libsodium wants a valid pointer even for zero bytes.
std::uint8_t const* bytes_or_dummy(std::span<std::uint8_t const> bytes)
{
    static std::uint8_t const dummy = 0;
    return bytes.empty() ? &dummy : bytes.data();
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view base64_of_file)
{
    auto text = TRY(decode_file(base64_of_file, "The public key"));
    auto lines = file_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return Error::from("The public key is not a minisign public key file");
    auto key_line = decode_base64(lines[1]);
    // Two algorithm letters, eight bytes of key id and 32 of key make 42, which gives the offsets
    // 2 and 10 below. The size test has to come before the letters are read.
    if (!key_line || key_line->size() != 2 + 8 + 32)
        return Error::from("The public key line is malformed");
    if ((*key_line)[0] != 'E' || (*key_line)[1] != 'd')
        return Error::from("The public key is not an Ed25519 key");
    PublicKey key;
    copy_bytes(key.key_id, *key_line, 2);
    copy_bytes(key.key, *key_line, 10);
    return key;
}

Result<Signature> parse_signature(std::string_view base64_of_file)
{
    auto text = TRY(decode_file(base64_of_file, "The signature"));
    auto lines = file_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return Error::from("The signature is not a minisign signature file");

    auto signature_line = decode_base64(lines[1]);
    if (!signature_line || signature_line->size() != 2 + 8 + 64)
        return Error::from("The signature line is malformed");
    Signature signature;
    auto const& line = *signature_line;
    // Only the case of the second letter tells the two kinds apart, and it decides in verify
    // whether the message is hashed first.
    if (line[0] == 'E' && line[1] == 'd')
        signature.kind = SignatureKind::Legacy;
    else if (line[0] == 'E' && line[1] == 'D')
        signature.kind = SignatureKind::Prehashed;
    else
        return Error::from("The signature uses an unknown algorithm");
    copy_bytes(signature.key_id, line, 2);
    copy_bytes(signature.signature, line, 10);

    // The prefix was checked above, so substr stays in range. The line end is already gone, which
    // matters because the global signature covers the comment without it.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return Error::from("The global signature line is malformed");
    copy_bytes(signature.global_signature, *global, 0);
    return signature;
}

Result<void> verify(PublicKey const& key, Signature const& signature, std::span<std::uint8_t const> message)
{
    TRY(ensure_sodium());
    if (key.key_id != signature.key_id) {
        return Error::from("The signature was made with key " + key_id_text(signature.key_id) + ", not with key "
            + key_id_text(key.key_id));
    }

    // Declared outside the branch because signed_bytes may still point into it when the signature
    // is checked.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<std::uint8_t const> signed_bytes = message;
    if (signature.kind == SignatureKind::Prehashed) {
        if (crypto_generichash(digest.data(), digest.size(), bytes_or_dummy(message), message.size(), nullptr, 0) != 0)
            return Error::from("Could not hash the signed file");
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(
            signature.signature.data(), bytes_or_dummy(signed_bytes), signed_bytes.size(), key.key.data())
        != 0)
        return Error::from("The signature does not match the file");

    // Putting the signature before the comment ties the two together: a genuine comment taken from
    // another signature by the same key fails here.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(
            signature.global_signature.data(), global_message.data(), global_message.size(), key.key.data())
        != 0)
        return Error::from("The trusted comment does not match its global signature");
    return {};
}

std::string key_id_text(KeyId const& id)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    // A last byte of 0x08 gives "08" first, and the zero is dropped below, leaving 15 digits.
    for (auto at = id.rbegin(); at != id.rend(); ++at) {
        text += hex[*at >> 4];
        text += hex[*at & 0x0F];
    }
    // Without leading zeros, as minisign writes ids in its comments and messages.
    auto first = text.find_first_not_of('0');
    // An id of only zeros has no other digit to start from, so it is written as a single "0".
    return first == std::string::npos ? "0" : text.substr(first);
}

} // namespace quorvel::update::minisign
