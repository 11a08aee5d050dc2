#pragma once

#include "base/result.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvel::server {

// What another service answered to one of the server's own requests.
struct HttpAnswer {
    long status{ 0 };
    std::string body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The server's own requests (to a sign-in provider): http and https only, bounded in time and size.
// Errors name the URL and the transport's reason, never a credential.
// With `bearer`, the header "Authorization: Bearer" and it.
Result<HttpAnswer> http_get(std::string const& url, std::string const& bearer = {});
// A form post; with `basic_user`, HTTP basic authentication with it and `basic_password`.
Result<HttpAnswer> http_post_form(std::string const& url, FormFields const& fields, std::string const& basic_user = {},
    std::string const& basic_password = {});

// Form encoding of one value (application/x-www-form-urlencoded).
std::string form_encode(std::string const& text);

} // namespace quorvel::server
