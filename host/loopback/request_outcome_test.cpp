/*
 * Checks when respond_to_request hands over the address in a "Full-Url" header, and how
 * names_this_listener judges a host and port. Requests are built as text and passed in directly,
 * so no socket is opened. Log lines are collected through the sink, because a refusal shows only
 * there and in the missing address.
 */
#include "loopback/request_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::loopback {
namespace {

constexpr std::uint16_t port = 5123;
constexpr char const* address = "http://localhost:5123/?code=c0de#state=s";

// Needed for the call only: each request here carries "Full-Url", which is decided before a page
// would be built.
PageSource const built_in_page{ .site_url = "https://quorvel.test", .response = std::nullopt };

struct HostCase {
    char const* name;
    std::string headers_before; // "Full-Url"
    bool captured;
    // Lines placed behind "Full-Url" show that the whole head is searched for "Host", whatever the
    // order.
    std::string headers_after = {};
};

// Only a request addressed to this listener may hand over a sign-in; a page of another site
// whose name resolves to 127.0.0.1 must not.
TEST(FullUrlHost, CapturesOnlyRequestsAddressedToThisListener)
{
    // The port is compared as a whole: "51234" begins with "5123" but is not equal to it.
    HostCase const cases[] = { HostCase{ "localhost", "Host: localhost:5123\r\n", true },
        HostCase{ "loopback address", "Host: 127.0.0.1:5123\r\n", true },
        HostCase{ "host name in capitals", "HOST: LocalHost:5123\r\n", true },
        HostCase{ "Host after Full-Url", "", true, "Host: localhost:5123\r\n" },
        HostCase{ "other port", "Host: localhost:5124\r\n", false },
        HostCase{ "port as prefix", "Host: localhost:51234\r\n", false },
        HostCase{ "no port", "Host: localhost\r\n", false },
        HostCase{ "other site", "Host: attacker.test:5123\r\n", false },
        HostCase{ "site named like localhost", "Host: localhost.attacker.test:5123\r\n", false },
        HostCase{ "IPv6 loopback", "Host: [::1]:5123\r\n", false }, HostCase{ "no Host", "", false },
        HostCase{ "second Host", "Host: localhost:5123\r\nHost: attacker.test:5123\r\n", false } };
    for (auto const& host : cases) {
        SCOPED_TRACE(host.name);
        std::vector<std::string> log;
        auto request = "GET /cb HTTP/1.1\r\n" + host.headers_before + "Full-Url: " + address + "\r\n"
            + host.headers_after + "\r\n";
        auto outcome
            = respond_to_request(request, built_in_page, port, [&](std::string_view line) { log.emplace_back(line); });

        // Captured or refused, the connection is closed without an answer.
        EXPECT_TRUE(outcome.answer.empty());
        if (host.captured) {
            EXPECT_EQ(outcome.captured_address, address);
            EXPECT_TRUE(log.empty());
        } else {
            // No address at all lets the listener go on, whereas an empty one would stop it.
            EXPECT_EQ(outcome.captured_address, std::nullopt);
            EXPECT_EQ(log, std::vector<std::string>{ "Ignored a \"Full-Url\" header sent to another host." });
        }
    }
}

TEST(FullUrlHostPort, IsLeftOutOnlyForTheDefaultPort)
{
    EXPECT_TRUE(names_this_listener("localhost", 80));
    EXPECT_TRUE(names_this_listener("127.0.0.1:80", 80));
    EXPECT_FALSE(names_this_listener("127.0.0.1", 8080));
    // A colon with nothing after it counts as a port given, and the empty text is not "80".
    EXPECT_FALSE(names_this_listener("localhost:", 80));
}

TEST(FullUrlValue, FirstIsTakenAsUtf8WithBrokenSequencesReplaced)
{
    auto outcome = respond_to_request("GET /cb HTTP/1.1\r\nHost: localhost:5123\r\n"
                                      "Full-Url: http://localhost:5123/#\xFF\r\nFull-Url: http://second/\r\n\r\n",
        built_in_page, port, [](std::string_view) {});
    // The lone byte FF becomes U+FFFD, which is EF BF BD in UTF-8. The second "Full-Url" is not
    // reached, as the first one returns.
    EXPECT_EQ(outcome.captured_address, "http://localhost:5123/#\xEF\xBF\xBD");
}

} // namespace
} // namespace quorvel::loopback
