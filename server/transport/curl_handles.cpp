/*
 * Sets libcurl up under a once_flag, keeping the result for later callers, and gathers response
 * bodies up to a byte limit.
 */
#include "transport/curl_handles.h"

#include <mutex>

namespace quorvel::server {

CURLcode start_curl()
{
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

std::size_t collect_capped(char* data, std::size_t size, std::size_t count, void* body)
{
    auto* capped = static_cast<CappedBody*>(body);
    auto bytes = size * count;
    if (capped->body.size() + bytes > capped->limit) {
        capped->too_large = true;
        // Taking fewer bytes than were offered makes libcurl abort the transfer.
        return 0;
    }
    capped->body.append(data, bytes);
    return bytes;
}

} // namespace quorvel::server
