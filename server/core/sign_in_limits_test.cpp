#include "core/sign_in_limits.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace quorvel::server {
namespace {

// Behind a proxy every request comes from the proxy; only its word on the client is worth counting,
// and only a proxy on this machine is believed.
TEST(SignInLimits, ClientAddressTrustsOnlyALocalProxy)
{
    struct Case {
        char const* peer;
        char const* forwarded; // nullptr: no header
        char const* address;
    } const cases[] = {
        { "192.0.2.10", nullptr, "192.0.2.10" },
        { "192.0.2.10", "198.51.100.1", "192.0.2.10" }, // made up by the client itself
        { "127.0.0.1", nullptr, "127.0.0.1" },
        { "127.0.0.1", "198.51.100.1", "198.51.100.1" },
        { "::1", "198.51.100.1", "198.51.100.1" },
        { "::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1" },
        { "::ffff:192.0.2.10", "198.51.100.1", "::ffff:192.0.2.10" },
        // A client may send its own header; the proxy appends the address it saw, so the last one counts.
        { "127.0.0.1", "203.0.113.9, 198.51.100.1", "198.51.100.1" },
        { "127.0.0.1", "203.0.113.9,198.51.100.1 ", "198.51.100.1" },
        { "127.0.0.1", " ", "127.0.0.1" },
    };
    for (auto const& test : cases) {
        httplib::Request request;
        request.remote_addr = test.peer;
        if (test.forwarded)
            request.headers.emplace("X-Forwarded-For", test.forwarded);
        EXPECT_EQ(client_address(request), test.address) << test.peer << " " << (test.forwarded ? test.forwarded : "");
    }
}

} // namespace
} // namespace quorvel::server
