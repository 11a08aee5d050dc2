#include "config/asset_handler.h"

#include "config/content_type.h"
#include "config/url_path.h"

#include "base/utf8.h"

namespace quorvel::config {

namespace {

using KeptBodies = std::map<std::string, std::shared_ptr<Bytes const>, std::less<>>;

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

bool worth_keeping(std::string_view key)
{
    return key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
}

Result<AssetResponse> answer(std::string_view url, AssetSource const& assets, AssetOrigin const& origin,
    std::ostream& diagnostics, KeptBodies* kept)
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

    std::shared_ptr<Bytes const> body;
    if (kept != nullptr) {
        if (auto found = kept->find(key); found != kept->end())
            body = found->second;
    }
    if (!body) {
        auto bytes = TRY(brotli_decompress(*compressed));
        if (key.ends_with(".html")) {
            auto text = sanitize_utf8(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
            bytes.assign(text.begin(), text.end());
        }
        body = std::make_shared<Bytes const>(std::move(bytes));
        if (kept != nullptr && worth_keeping(key))
            kept->emplace(key, body);
    }

    AssetResponse response;
    response.status = 200;
    response.content_type = std::string(content_type_for(path, *body));
    response.headers.emplace_back("Access-Control-Allow-Origin", origin.origin);
    response.body = std::move(body);
    return response;
}

} // namespace

Result<AssetResponse> serve_asset(
    std::string_view url, AssetSource const& assets, AssetOrigin const& origin, std::ostream& diagnostics)
{
    return answer(url, assets, origin, diagnostics, nullptr);
}

Result<AssetResponse> AssetHandler::serve(std::string_view url, std::ostream& diagnostics)
{
    return answer(url, m_assets, m_origin, diagnostics, &m_kept);
}

} // namespace quorvel::config
