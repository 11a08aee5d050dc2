#include "local_server/service_address.h"

#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace quorvel::local_server {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

struct ServiceUrl {
    std::string scheme;
    std::string host;
    int port = 0;
};

Result<ServiceUrl> read_url(std::string_view url)
{
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return Error::from("out of memory");
    std::string const text(url);
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
        return Error::from("`" + text + "` is no URL: " + curl_url_strerror(code));
    auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
            return {};
        std::unique_ptr<char, TextDeleter> owned(value);
        return owned.get();
    };
    ServiceUrl read{ part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), 0 };
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), read.port);
    if (error != std::errc() || end != port.data() + port.size())
        return Error::from("`" + text + "` has no port");
    return read;
}

// The host as the server's --listen takes it, when it is a loopback one.
std::optional<std::string> loopback_host(std::string const& host)
{
    if (host == "localhost")
        return "127.0.0.1";
    if (host == "[::1]")
        return "::1";
    // 127.0.0.0/8, written as four decimal parts (curl normalises other spellings).
    if (!host.starts_with("127."))
        return std::nullopt;
    int parts = 0;
    for (std::size_t at = 0; at <= host.size();) {
        auto dot = host.find('.', at);
        auto piece = std::string_view(host).substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        unsigned value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || value > 255)
            return std::nullopt;
        ++parts;
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    if (parts != 4)
        return std::nullopt;
    return host;
}

} // namespace

Result<std::optional<LoopbackAddress>> local_service_address(std::string_view auth_url, std::string_view site_url)
{
    std::optional<LoopbackAddress> found;
    for (auto url : { auth_url, site_url }) {
        auto read = TRY(read_url(url));
        auto host = loopback_host(read.host);
        // Our server speaks plain HTTP; anything else is someone else's to run.
        if (!host || read.scheme != "http")
            continue;
        LoopbackAddress const address{ *host, read.port };
        if (found && *found != address)
            return Error::from("the auth service (" + std::string(auth_url) + ") and the site (" + std::string(site_url)
                + ") are at two local addresses; one server cannot answer both");
        found = address;
    }
    return found;
}

} // namespace quorvel::local_server
