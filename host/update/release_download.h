#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvel::update {

struct HttpResponse {
    long status = 0;
    std::vector<std::uint8_t> body;

    bool is_success() const { return status >= 200 && status <= 299; }
    // The release host's way of saying "you are up to date".
    bool is_no_content() const { return status == 204; }
};

// The user agent every updater request carries.
std::string updater_user_agent();

// True for https URLs, and for http URLs whose host is this machine's loopback (is_loopback_host).
bool is_allowed_update_url(std::string_view url);

// One GET with the given Accept header, TLS verified and without a time limit. Any status comes
// back as a value; only a refused URL, a body larger than `max_bytes` (refused from its announced
// length when there is one, and stopped as it arrives otherwise) or a failure below HTTP is an error.
Result<HttpResponse> http_get(std::string const& url, std::string const& accept, std::uint64_t max_bytes);

} // namespace quorvel::update
