/*
 * Fetches the updater's manifests and archives over libcurl, holding each request to https or this
 * machine and each body to a byte limit. http_get checks the URL with is_allowed_update_url before
 * it creates a handle, then hands curl a BodyReceiver that points into the response it will
 * return. append_body fills that response as data arrives and raises too_large when the limit
 * would be passed. http_get reads that flag after the transfer to tell an oversized body from
 * other failures.
 */
#include "update/release_download.h"

#include <curl/curl.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "base/loopback.h"
#include "config/build_settings.h"

namespace quorvel::update {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string lower_ascii(std::string text)
{
    // Only A to Z change, whatever the locale, so the result can be compared with plain literals
    // such as "https".
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return std::nullopt;
    // curl allocates the text, so it is copied first and then released with curl_free.
    std::string result(text);
    curl_free(text);
    return result;
}

// Borrows the response body for one transfer. The body never grows past max_bytes, which keeps the
// subtraction in append_body from wrapping around.
struct BodyReceiver {
    std::vector<std::uint8_t>* body;
    std::uint64_t max_bytes;
    bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user)
{
    auto* receiver = static_cast<BodyReceiver*>(user);
    // With a limit of 100000 and 99000 bytes held, a chunk of 1000 still fits and one of 1001
    // stops the transfer.
    auto const length = size * count;
    // curl checks an announced length only; a body without one is counted here.
    if (length > receiver->max_bytes - receiver->body->size()) {
        receiver->too_large = true;
        return 0; // any other count than `length` ends the transfer
    }
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(data);
    receiver->body->insert(receiver->body->end(), bytes, bytes + length);
    return length;
}

} // namespace

std::string updater_user_agent()
{
    return "quorvel-updater/" + std::string(config::build::version);
}

bool is_allowed_update_url(std::string_view text)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url)
        return false;
    // With no flags set curl does not guess a scheme, so text without one is refused here.
    if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return false;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host)
        return false;
    auto const scheme_name = lower_ascii(*scheme);
    if (scheme_name == "https")
        return true;
    if (scheme_name != "http")
        return false;
    // Plain http only reaches a server on this machine, as the local release host in development does.
    return is_loopback_host(*host);
}

Result<HttpResponse> http_get(std::string const& url, std::string const& accept, std::uint64_t max_bytes)
{
    if (!is_allowed_update_url(url))
        return Error::from("refusing an update URL that is neither https nor on this machine");

    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
    if (!handle)
        return Error::from("could not create an HTTP request");
    // curl keeps only the pointer to this list, so its owner has to live until the transfer is
    // over.
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
    if (!headers)
        return Error::from("could not create the request headers");

    HttpResponse response;
    auto const user_agent = updater_user_agent();
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Release archives often sit behind a redirect; a redirect may never leave TLS.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The first request may use http, but each redirect must go to https, even when it points back
    // at this machine.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The check runs on a worker thread: no signals for name resolution time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    BodyReceiver receiver{ &response.body, max_bytes };
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    // A larger announced length ends the request before its body is read; zero would mean no limit.
    if (max_bytes > 0 && max_bytes <= static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));

    auto const code = curl_easy_perform(curl);
    // Stopping in append_body shows up as a general write error, so the flag is looked at before
    // the code.
    if (receiver.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return Error::from("the download is larger than the limit of " + std::to_string(max_bytes) + " bytes");
    if (code != CURLE_OK)
        return Error::from(std::string("HTTP request failed: ") + curl_easy_strerror(code));
    // curl reports 404 or 500 as a completed transfer here, since CURLOPT_FAILONERROR is not set.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace quorvel::update
