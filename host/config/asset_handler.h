#pragma once

#include <map>
#include <memory>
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
    // Shared, so that a kept body goes to the web view without a copy.
    std::shared_ptr<Bytes const> body;
};

struct AssetOrigin {
    // The custom scheme and host that every request URL starts with, e.g. "quorvel://localhost".
    std::string origin;
};

// Answers one request of the window's web view to our custom scheme. Unknown paths
// fall back to the page shell so that the client's routes load when requested directly;
// the one fallback notice goes to `diagnostics`. Decodes the entry on every request.
Result<AssetResponse> serve_asset(
    std::string_view url, AssetSource const& assets, AssetOrigin const& origin, std::ostream& diagnostics);

// The same answers, keeping the decoded page shell, scripts and styles: every load of the page
// asks for them again, and decoding the main script takes milliseconds where a lookup takes
// microseconds. Pictures are decoded per request: the page loads each once, and kept here they
// would only hold memory. One thread at a time (the web view calls it on the main thread).
class AssetHandler {
public:
    AssetHandler(AssetSource const& assets, AssetOrigin origin)
        : m_assets(assets)
        , m_origin(std::move(origin))
    {
    }

    Result<AssetResponse> serve(std::string_view url, std::ostream& diagnostics);

private:
    AssetSource const& m_assets;
    AssetOrigin m_origin;
    std::map<std::string, std::shared_ptr<Bytes const>, std::less<>> m_kept;
};

} // namespace quorvel::config
