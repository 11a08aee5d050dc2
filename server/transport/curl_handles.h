#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quorvel::server {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl's process-wide start, done once; what it answered, every time.
CURLcode start_curl();

// An answer's body, kept only up to `limit` bytes: past that the transfer stops and `too_large`
// says why.
struct CappedBody {
    explicit CappedBody(std::size_t limit)
        : limit(limit)
    {
    }
    std::size_t limit;
    std::string body;
    bool too_large{ false };
};

// A CURLOPT_WRITEFUNCTION for a CappedBody given as CURLOPT_WRITEDATA.
std::size_t collect_capped(char* data, std::size_t size, std::size_t count, void* body);

} // namespace quorvel::server
