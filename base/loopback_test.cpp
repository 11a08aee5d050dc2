/*
 * Feeds a table of host texts to is_loopback_host and compares each answer with the flag beside
 * it. The rows need no order, as the function keeps no state between calls.
 */
#include "base/loopback.h"

#include <gtest/gtest.h>
#include <string_view>

namespace quorvel {
namespace {

TEST(LoopbackHost, ParsesTheAddressInsteadOfMatchingItsText)
{
    struct Case {
        std::string_view host;
        bool loopback;
    };
    constexpr Case cases[]{
        { "localhost", true },
        { "LocalHost", true },
        { "127.0.0.1", true },
        { "127.1.2.3", true },
        { "127.255.255.255", true },
        { "::1", true },
        { "[::1]", true },
        { "0:0:0:0:0:0:0:1", true },
        { "::ffff:127.0.0.1", true },
        { "[::ffff:127.0.0.9]", true },
        // Names and texts that merely start like a loopback address.
        { "127.attacker.example", false },
        { "127.0.0.1.attacker.example", false },
        { "127.0.0.1:80", false },
        { "localhost.attacker.example", false },
        { "localhost.", false },
        { "sub.localhost", false },
        { "::1.attacker.example", false },
        { "[::1", false },
        { "[127.0.0.1]", false },
        { "127.1", false },
        { "0x7f.0.0.1", false },
        { "127.0.0.256", false },
        { "", false },
        { "[]", false },
        // Other addresses of this machine's interfaces are not loopback: others may reach them.
        { "0.0.0.0", false },
        { "::", false },
        { "128.0.0.1", false },
        { "126.255.255.255", false },
        { "10.0.0.1", false },
        { "::2", false },
        { "::ffff:10.0.0.1", false },
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row by its
    // host.
    for (auto const& [host, loopback] : cases)
        EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

} // namespace
} // namespace quorvel
