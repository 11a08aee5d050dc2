#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "config/asset_source.h"

namespace quorvel::config {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
};

struct AssetOrigin {
    // The custom scheme and host that every request URL starts with, e.g. "quorvel://localhost".
    std::string origin;
};

// Answers one request of the window's web view to our custom scheme. Unknown paths
// fall back to the page shell so that the client's routes load when requested directly;
// the one fallback notice goes to `diagnostics`.
Result<AssetResponse> serve_asset(
    std::string_view url, AssetSource const& assets, AssetOrigin const& origin, std::ostream& diagnostics);

} // namespace quorvel::config
