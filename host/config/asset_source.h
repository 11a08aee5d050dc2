#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvel::config {

using Bytes = std::vector<std::uint8_t>;
using CompressedBytes = std::span<std::uint8_t const>;

// A read-only map from asset path ("/index.html") to its Brotli-compressed bytes.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<CompressedBytes> find(std::string_view path) const = 0;

    // The decompressed bytes of the entry with exactly this path, or nothing.
    std::optional<Result<Bytes>> get(std::string_view path) const;
};

// The assets packed into this program at build time.
class EmbeddedAssets final : public AssetSource {
public:
    std::optional<CompressedBytes> find(std::string_view path) const override;
};

Result<Bytes> brotli_decompress(CompressedBytes compressed);

} // namespace quorvel::config
