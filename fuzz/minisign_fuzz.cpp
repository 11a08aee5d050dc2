// The signature arrives in a downloaded manifest: the parsers and the verifier must answer any
// bytes with a value or an error and never accept what they cannot have checked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/fuzz_require.h"
#include "update/minisign.h"

using quorvel::fuzz::require;

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer looks for.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvel::update::minisign;
    std::string_view text(reinterpret_cast<char const*>(data), size);

    // The input is split at its first NUL into the two base64 texts; the rest is the message.
    auto key_end = text.find('\0');
    auto key_text = text.substr(0, key_end);
    auto rest = key_end == std::string_view::npos ? std::string_view() : text.substr(key_end + 1);
    auto signature_end = rest.find('\0');
    auto signature_text = rest.substr(0, signature_end);
    auto message = signature_end == std::string_view::npos ? std::string_view() : rest.substr(signature_end + 1);

    auto key = parse_public_key(key_text);
    auto signature = parse_signature(signature_text);
    auto as_signature = parse_signature(key_text);
    require(key.is_ok() || !key.error().message.empty());
    require(signature.is_ok() || !signature.error().message.empty());
    require(as_signature.is_ok() || !as_signature.error().message.empty());
    if (key.is_error() || signature.is_error())
        return 0;

    std::span<std::uint8_t const> bytes(reinterpret_cast<std::uint8_t const*>(message.data()), message.size());
    auto verified = verify(key.value(), signature.value(), bytes);
    if (verified.is_error()) {
        require(!verified.error().message.empty());
        return 0;
    }
    // Accepted: the key ids matched, and the same check must hold up when repeated.
    require(key.value().key_id == signature.value().key_id);
    require(verify(key.value(), signature.value(), bytes).is_ok());
    return 0;
}
