/*
 * Checks which pairs of service URLs give a local address, which give none and which are errors.
 * Finding none is a success with an empty value, so the first test asks for is_ok() before it
 * compares, and the second only for an error.
 */
#include "local_server/service_address.h"

#include <gtest/gtest.h>

namespace quorvel::local_server {
namespace {

TEST(LocalServiceAddress, OnlyPlainHttpLoopbackServicesAreOurs)
{
    struct Case {
        char const* auth;
        char const* site;
        std::optional<LoopbackAddress> expected;
    };
    Case const cases[] = {
        { "http://127.0.0.1:8787", "http://127.0.0.1:8787", LoopbackAddress{ "127.0.0.1", 8787 } },
        { "http://localhost:9000/", "http://127.0.0.1:9000/api", LoopbackAddress{ "127.0.0.1", 9000 } },
        { "http://127.1.2.3", "https://quorvel.example.com", LoopbackAddress{ "127.1.2.3", 80 } },
        { "http://[::1]:8787", "http://[::1]:8787", LoopbackAddress{ "::1", 8787 } },
        { "https://auth.example.com", "https://quorvel.example.com", std::nullopt },
        // Our server speaks no TLS: a loopback https service is someone else's.
        { "https://127.0.0.1:8787", "https://127.0.0.1:8787", std::nullopt },
        // Looks local, is not.
        { "http://127.0.0.1.example.com:8787", "http://10.0.0.5:8787", std::nullopt },
        { "http://127.attacker.example:8787", "http://localhost.attacker.example:8787", std::nullopt },
        { "http://[::ffff:10.0.0.5]:8787", "http://[::2]:8787", std::nullopt },
        { "http://128.0.0.1:8787", "http://0.0.0.0:8787", std::nullopt },
    };
    for (auto const& c : cases) {
        auto address = local_service_address(c.auth, c.site);
        // The message is built only if the check fails, so error() is not read on a success.
        ASSERT_TRUE(address.is_ok()) << c.auth << " " << address.error().message;
        EXPECT_EQ(address.value(), c.expected) << c.auth << " " << c.site;
    }
}

TEST(LocalServiceAddress, TwoLocalAddressesOrAnUnreadableUrlAreErrors)
{
    // The first pair differs in the port, the second in the host. In the third the site alone
    // would be accepted, so the error comes from the auth URL.
    for (auto [auth, site] : { std::pair{ "http://127.0.0.1:8787", "http://127.0.0.1:8788" },
             std::pair{ "http://127.0.0.1:8787", "http://127.0.0.2:8787" },
             std::pair{ "not a url", "http://127.0.0.1" } }) {
        EXPECT_TRUE(local_service_address(auth, site).is_error()) << auth << " " << site;
    }
}

} // namespace
} // namespace quorvel::local_server
