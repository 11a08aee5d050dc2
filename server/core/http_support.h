#pragma once

#include "base/html.h"
#include "base/json.h"
#include "core/outcome.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace quorvel::server {

void reply_json(httplib::Response& response, int status, Json const& body);
void reply_html(httplib::Response& response, int status, std::string const& html);
void reply_see_other(httplib::Response& response, std::string const& location);

// The auth service's error body: a machine code and a message its client library shows.
void reply_auth_refusal(httplib::Response& response, Refusal const& refusal);
// The data service's error body.
void reply_rest_error(httplib::Response& response, int status, std::string const& code, std::string const& message);
// The product API's error body.
void reply_api_error(httplib::Response& response, int status, std::string const& message);

std::optional<std::string> bearer_token(httplib::Request const& request);

std::string url_encode(std::string_view text);
// Escaped page framing shared by the site, the sign-in page and the outbox.
std::string html_page(std::string_view title, std::string const& body);

// Length in UTF-16 code units, the unit the client counts in.
std::size_t utf16_length(std::string_view utf8);

std::string rfc3339(std::int64_t seconds);

} // namespace quorvel::server
