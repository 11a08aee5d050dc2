/*
 * Works out from two service URLs the one loopback address a local server could serve. Each URL
 * goes through libcurl's parser, then its host is brought into the form --listen takes, and a URL
 * that is remote or not plain http is passed over. What remains has to agree on host and port.
 */
#include "local_server/service_address.h"

#include "base/loopback.h"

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
    // Gives an empty string for a part the URL lacks. The text is copied before `owned` frees
    // curl's buffer.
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
    // An empty text is an error too, and the whole text must have been read as a number.
    if (error != std::errc() || end != port.data() + port.size())
        return Error::from("`" + text + "` has no port");
    return read;
}

// The host as the server's --listen takes it, when it is a loopback one.
std::optional<std::string> loopback_host(std::string const& host)
{
    if (!is_loopback_host(host))
        return std::nullopt;
    // IPv6 hosts come in brackets: "[::1]" has 5 characters, and the 3 after the first give "::1".
    if (host.starts_with('['))
        return host.substr(1, host.size() - 2);
    // An address starts with a digit (IPv4) or holds a colon (IPv6); anything else is the name localhost.
    if (host.find(':') == std::string::npos && (host.front() < '0' || host.front() > '9'))
        return "127.0.0.1";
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
