#pragma once

#include <cstdint>
#include <string>

namespace httplib {
struct Request;
}

namespace quorvel::server {

// On a shared server, within any minute: magic links mailed to one address, and sign-in attempts
// (sign-ins begun, magic links asked for) from one client address. Counted in the database, so the
// limits hold over every server on it.
constexpr std::int64_t limit_window_seconds = 60;
constexpr std::int64_t magic_links_per_address = 3;
constexpr std::int64_t sign_in_attempts_per_client = 30;

// The address a request came from. Behind a proxy on this machine (the peer is loopback) that is the
// address the proxy put last in X-Forwarded-For; a header from anyone else could be made up.
std::string client_address(httplib::Request const& request);

} // namespace quorvel::server
