/*
 * Looks up an asset through whichever source implements find and unpacks its Brotli bytes in
 * memory on each call. An unknown path gives an empty optional, while an entry that fails to
 * unpack gives an error inside the optional.
 */
#include "config/asset_source.h"

#include <brotli/decode.h>

namespace quorvel::config {

std::optional<Result<Bytes>> AssetSource::get(std::string_view path) const
{
    auto compressed = find(path);
    if (!compressed)
        return std::nullopt;
    return brotli_decompress(*compressed);
}

Result<Bytes> brotli_decompress(CompressedBytes compressed)
{
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr)
        return Error::from("could not create a Brotli decoder");

    Bytes output;
    std::uint8_t buffer[16384];
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass refills the same 16384-byte buffer, so a 40000-byte asset takes at least three.
    // All the input is handed over at the start, so a decoder asking for more ends the loop and
    // means truncation.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof(buffer);
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.insert(output.end(), buffer, next_out);
    }
    BrotliDecoderDestroyInstance(state);

    // Bytes left over after a complete stream count as damage too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return Error::from("damaged asset: the compressed data is invalid or truncated");
    return output;
}

} // namespace quorvel::config
