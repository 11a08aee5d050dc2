/*
 * Tests the Host check, the tickets and proofs made from a secret, and the secret's file on disk.
 * The first two groups are pure calls with fixed input, including the time. The last one works in
 * a temporary folder and changes file modes between calls, so its steps depend on their order.
 */
#include "core/local_trust.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_folder.h"

namespace quorvel::server {
namespace {

TEST(HostAllowed, OnlyLoopbackWithTheServersPortOrItsPublicAddress)
{
    struct Case {
        char const* host;
        char const* public_url;
        bool allowed;
    };
    // The server's port is 8787 in every row. The rows after the accepted ones cover names that
    // merely begin like loopback, a wrong or missing port, addresses outside loopback and text
    // that doesn't parse as host and port.
    Case const cases[] = {
        { "127.0.0.1:8787", "http://127.0.0.1:8787", true },
        { "localhost:8787", "http://127.0.0.1:8787", true },
        { "LocalHost:8787", "http://127.0.0.1:8787", true },
        { "127.1.2.3:8787", "http://127.0.0.1:8787", true },
        { "[::1]:8787", "http://127.0.0.1:8787", true },
        { "quorvel.local:8787", "http://quorvel.local:8787", true },
        // A page whose own name resolves to 127.0.0.1 sends that name.
        { "attacker.example:8787", "http://127.0.0.1:8787", false },
        { "127.attacker.example:8787", "http://127.0.0.1:8787", false },
        { "localhost.attacker.example:8787", "http://127.0.0.1:8787", false },
        { "127.0.0.1:8788", "http://127.0.0.1:8787", false },
        { "127.0.0.1", "http://127.0.0.1:8787", false },
        { "10.0.0.5:8787", "http://127.0.0.1:8787", false },
        { "[::2]:8787", "http://127.0.0.1:8787", false },
        { "[::1:8787", "http://127.0.0.1:8787", false },
        { "127.0.0.1:8787:1", "http://127.0.0.1:8787", false },
        { "127.0.0.1:", "http://127.0.0.1:8787", false },
        { "127.0.0.1:+8787", "http://127.0.0.1:8787", false },
        { "", "http://127.0.0.1:8787", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(host_allowed(c.host, 8787, c.public_url), c.allowed) << c.host;
}

TEST(LocalTicket, GoodForItsPurposeAndSubjectForTenMinutes)
{
    // These two results pin the message layout, the HMAC and the encoding. Changing any of them in
    // the server alone would make it disagree with the app.
    std::string const secret(43, 's');
    // The app makes the same values for the same secret (its own test pins them too).
    EXPECT_EQ(local_ticket(secret, "sign-in", "CHALLENGE", 1000), "1000.TSmqP9yTzkZNkMq4551puKZJu7NJKX6_nH8CSXptSuw");
    EXPECT_EQ(install_proof(secret, "NONCE"), "9SXjz-2AF-8BND60HGuAfxAlJqTJnfqydqFrbtIC3Y3");
    auto ticket = local_ticket(secret, "sign-in", "challenge", 1000);
    EXPECT_TRUE(local_ticket_valid(secret, "sign-in", "challenge", ticket, 1000));
    // The last good second: 1600 - 600 is 1000, the ticket's own time. One second later the limit
    // is 1001 and the ticket is too old.
    EXPECT_TRUE(local_ticket_valid(secret, "sign-in", "challenge", ticket, 1600));
    EXPECT_FALSE(local_ticket_valid(secret, "sign-in", "challenge", ticket, 1601));
    // At 900 the latest time accepted is 960, so a ticket from 1000 lies beyond the skew.
    EXPECT_FALSE(local_ticket_valid(secret, "sign-in", "challenge", ticket, 900)); // made in the future
    EXPECT_FALSE(local_ticket_valid(secret, "sign-in", "another challenge", ticket, 1000));
    EXPECT_FALSE(local_ticket_valid(secret, "outbox", "challenge", ticket, 1000));
    EXPECT_FALSE(local_ticket_valid(std::string(43, 't'), "sign-in", "challenge", ticket, 1000));
    // The ticket is made with the same empty secret, so its MAC would match. Only the explicit
    // check for an empty secret refuses it.
    EXPECT_FALSE(local_ticket_valid("", "sign-in", "challenge", local_ticket("", "sign-in", "challenge", 1000), 1000));
    // A newer time in front of the old MAC. At 1500 the time itself is within range, so the
    // refusal comes from the comparison.
    auto later = "1500" + ticket.substr(ticket.find('.'));
    EXPECT_FALSE(local_ticket_valid(secret, "sign-in", "challenge", later, 1500));
    EXPECT_FALSE(local_ticket_valid(secret, "sign-in", "challenge", "", 1000));
    EXPECT_NE(install_proof(secret, "nonce one nonce one"), install_proof(secret, "nonce two nonce two"));
}

TEST(InstallSecret, MadeOnceOnlyForThisAccountAndRefusedWhereOthersMayReadIt)
{
    // "data" doesn't exist yet, so the first call also has to create the folder.
    testing_support::TempFolder const folder("install-secret");
    auto made = load_install_secret(folder / "data");
    ASSERT_TRUE(made.is_ok()) << made.error().message;
    EXPECT_GE(made.value().size(), 40U);
    struct stat status { };
    ASSERT_EQ(::stat((folder / "data" / "install-secret").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    // The second call takes the reading path, and equal values show that it didn't make a new
    // secret.
    auto again = load_install_secret(folder / "data");
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value(), made.value());
    EXPECT_NE(access_token_secret(made.value()), made.value());

    // Opens the good file to group and others. The content is unchanged, so the mode alone causes
    // the refusal.
    ASSERT_EQ(::chmod((folder / "data" / "install-secret").c_str(), 0644), 0);
    auto readable = load_install_secret(folder / "data");
    ASSERT_TRUE(readable.is_error());
    EXPECT_NE(readable.error().message.find("may be read by other accounts"), std::string::npos);

    std::filesystem::create_directories(folder / "empty");
    {
        // The stream is a temporary and closes at the end of the statement, so the text is on file
        // before it is read.
        std::ofstream(folder / "empty" / "install-secret") << "short";
    }
    // The mode has to be right for the call to get as far as the length check, where five
    // characters fall short of the 32 required.
    ASSERT_EQ(::chmod((folder / "empty" / "install-secret").c_str(), 0600), 0);
    EXPECT_TRUE(load_install_secret(folder / "empty").is_error());
}

} // namespace
} // namespace quorvel::server
