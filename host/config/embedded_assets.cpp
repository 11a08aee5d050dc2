#include "config/asset_source.h"

#include <cstddef>
#include <cstring>

// The gperf table and the compressed bytes are generated at build time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "embedded_asset_table.inc"
#pragma GCC diagnostic pop

namespace quorvel::config {

std::optional<CompressedBytes> EmbeddedAssets::find(std::string_view path) const
{
    auto const* entry = EmbeddedAssetTable::find(path.data(), path.size());
    if (entry == nullptr || entry->data == nullptr)
        return std::nullopt;
    return CompressedBytes(entry->data, entry->size);
}

} // namespace quorvel::config
