/*
 * Only a loopback peer has its X-Forwarded-For header read.
 */
#include "core/sign_in_limits.h"

#include "base/loopback.h"

#include <httplib.h>

namespace quorvel::server {

std::string client_address(httplib::Request const& request)
{
    auto peer = request.remote_addr;
    bool via_local_proxy = is_loopback_host(peer);
    auto forwarded = request.get_header_value("X-Forwarded-For");
    if (!via_local_proxy || forwarded.empty())
        return peer;
    auto last = forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1);
    auto first = last.find_first_not_of(" \t");
    auto end = last.find_last_not_of(" \t");
    return first == std::string::npos ? peer : last.substr(first, end - first + 1);
}

} // namespace quorvel::server
