#pragma once

#include <string>

namespace httplib {
struct Request;
}

namespace quorvel::server {

class ServerContext;

// What is wrong with an authorize request (provider, redirect address, PKCE), or empty.
std::string authorize_request_problem(httplib::Request const& request, ServerContext& context);
// The page a browser is shown when a sign-in cannot go on.
std::string sign_in_failure_page(std::string const& problem);
// `url` with one more query parameter, before any fragment.
std::string with_query(std::string const& url, std::string const& name, std::string const& value);

} // namespace quorvel::server
