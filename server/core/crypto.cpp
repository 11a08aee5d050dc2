/*
 * Encodes and decodes unpadded base64url text, computes SHA-256 digests and HMACs through OpenSSL,
 * and turns system randomness into tokens and UUIDs. Raw digests and MACs come back as bytes
 * inside a std::string, so they need base64url_encode or hex before they can go into text. The
 * functions share no state and can be called in any order.
 */
#include "core/crypto.h"

#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace quorvel::server {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Takes both the URL-safe and the standard base64 characters for 62 and 63, so text in either form
// decodes. The ranges must follow the order of `alphabet`; -1 marks a character outside both
// forms.
int decode_digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

void fill_random(unsigned char* data, std::size_t size)
{
    // Without randomness no token is safe to hand out; this is not a recoverable state.
    if (RAND_bytes(data, static_cast<int>(size)) != 1)
        throw std::runtime_error("the system's random source failed");
}

} // namespace

std::string base64url_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // char may be signed; without this cast a byte such as 0xFB would sign-extend and set bits
    // across the whole group.
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned value = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
        out += alphabet[value & 63];
    }
    // One leftover byte needs two digits: 0xFF gives 63 and 48, written "_w". Two leftover bytes
    // need three.
    if (bytes.size() - i == 1) {
        unsigned value = byte(i) << 16;
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned value = (byte(i) << 16) | (byte(i + 1) << 8);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += alphabet[(value >> 6) & 63];
    }
    return out;
}

Result<std::string> base64url_decode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A lone last digit holds six bits, too few for a byte, so no encoder yields this length.
    if (text.size() % 4 == 1)
        return Error::from("Invalid base64 length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int digit = decode_digit(c);
        if (digit < 0)
            return Error::from("Invalid base64 character");
        // Old bits may fall off the top of the unsigned buffer, since at most six are still
        // pending. For "-_8" the count runs 6, then 12 down to 4, then 10 down to 2, giving two
        // bytes.
        buffer = (buffer << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string sha256(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return { reinterpret_cast<char const*>(digest.data()), length };
}

std::string sha256_hex(std::string_view bytes)
{
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : sha256(bytes)) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    std::size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
        reinterpret_cast<unsigned char const*>(message.data()), message.size(), mac.data(), mac.size(), &length);
    return { reinterpret_cast<char const*>(mac.data()), length };
}

// The argument counts random bytes, not characters: the default 32 come out as 43 characters.
std::string random_token(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    fill_random(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
    return base64url_encode(raw);
}

std::string random_uuid()
{
    std::array<unsigned char, 16> raw{};
    fill_random(raw.data(), raw.size());
    raw[6] = (raw[6] & 0x0F) | 0x40; // version 4
    raw[8] = (raw[8] & 0x3F) | 0x80; // RFC 4122 variant
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[raw[i] >> 4];
        out += hex[raw[i] & 15];
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b)
{
    // Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides; the
    // constant time covers the contents, not the length.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace quorvel::server
