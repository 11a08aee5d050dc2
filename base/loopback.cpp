#include "base/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>

namespace quorvel {

namespace {

bool is_localhost(std::string_view host)
{
    constexpr std::string_view name = "localhost";
    if (host.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = host[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i])
            return false;
    }
    return true;
}

} // namespace

bool is_loopback_host(std::string_view host)
{
    if (is_localhost(host))
        return true;
    // Brackets hold an IPv6 address only, as in a URL.
    bool const bracketed = host.size() > 2 && host.starts_with('[') && host.ends_with(']');
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    // inet_pton takes only complete addresses: four decimal parts for IPv4, no trailing text.
    std::string const text(host);
    in_addr v4{};
    if (!bracketed && inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

} // namespace quorvel
