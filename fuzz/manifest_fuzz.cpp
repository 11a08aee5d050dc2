// Manifests come from the network: parsing, the archive choice and version order must answer any
// bytes with a value or an error, and the order must stay consistent.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_require.h"
#include "update/release_manifest.h"
#include "update/semantic_version.h"

using quorvel::fuzz::require;

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer looks for.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvel::update;
    std::string_view text(reinterpret_cast<char const*>(data), size);

    auto manifest = parse_release_manifest(text);
    if (manifest.is_ok()) {
        auto asset = asset_for(manifest.value(), target_key());
        require(asset.is_ok());
        if (manifest.value().platforms && !asset.value())
            require(!manifest.value().platforms->contains(target_key()));
        auto const& version = manifest.value().version;
        auto reparsed = parse_semantic_version(to_string(version));
        require(reparsed.is_ok() && reparsed.value() == version && to_string(reparsed.value()) == to_string(version));
    } else {
        require(!manifest.error().message.empty());
    }

    // The input as two version texts split at the first newline.
    auto split = text.find('\n');
    auto first = parse_semantic_version(text.substr(0, split));
    auto second = parse_semantic_version(split == std::string_view::npos ? "1.0.0" : text.substr(split + 1));
    if (first.is_ok() && second.is_ok()) {
        auto const& a = first.value();
        auto const& b = second.value();
        auto forward = a <=> b;
        auto backward = b <=> a;
        require(std::is_lt(forward) == std::is_gt(backward) && std::is_eq(forward) == std::is_eq(backward));
        require(std::is_eq(a <=> a));
        require(std::is_eq(parse_semantic_version("v" + to_string(a)).value() <=> a));
    }
    return 0;
}
