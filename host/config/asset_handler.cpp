#include "config/asset_handler.h"

#include "config/content_type.h"
#include "config/url_path.h"

#include "base/utf8.h"

namespace quorvel::config {

namespace {

std::string request_path(std::string_view url, std::string_view origin)
{
    auto end = url.find_first_of("?#");
    if (end != std::string_view::npos)
        url = url.substr(0, end);

    std::string_view path;
    if (url.starts_with(origin))
        path = url.substr(origin.size());
    if (path.ends_with('/'))
        path.remove_suffix(1);
    return percent_decode_utf8(path);
}

} // namespace

Result<AssetResponse> serve_asset(
    std::string_view url, AssetSource const& assets, AssetOrigin const& origin, std::ostream& diagnostics)
{
    auto decoded = request_path(url, origin.origin);
    std::string path = decoded.empty() ? std::string("index.html") : decoded.substr(1);

    std::string key = "/" + path;
    auto compressed = assets.find(key);
    if (!compressed) {
        diagnostics << "Asset `" << path << "` not found; fallback to " << path << ".html\n";
        for (auto const& candidate : { "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html") }) {
            compressed = assets.find(candidate);
            if (compressed) {
                key = candidate;
                break;
            }
        }
    }
    if (!compressed)
        return Error::from("asset not found: " + path);

    auto bytes = TRY(brotli_decompress(*compressed));
    if (key.ends_with(".html")) {
        auto text = sanitize_utf8(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
        bytes.assign(text.begin(), text.end());
    }

    AssetResponse response;
    response.status = 200;
    response.content_type = std::string(content_type_for(path, bytes));
    response.headers.emplace_back("Access-Control-Allow-Origin", origin.origin);
    response.body = std::move(bytes);
    return response;
}

} // namespace quorvel::config
