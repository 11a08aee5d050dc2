/*
 * Pins the MAC texts to fixed values, then checks which secret files are accepted and which
 * addresses get a ticket. The file tests write real files in temporary folders and set their modes
 * explicitly, since the modes are part of what is judged. The gate gets a fixed clock and a
 * switchable proof flag, so the expected URLs can be computed with the same ticket function that
 * the first test pins.
 */
#include "local_server/local_trust.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace quorvel::local_server {
namespace {

TEST(InstallMac, IsHmacSha256AsTheServerMakesIt)
{
    // RFC 4231, test case 2, in base64url.
    EXPECT_EQ(install_mac("Jefe", "what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");
    // The same values the server makes for the same secret (its own test pins them too).
    EXPECT_EQ(local_ticket(std::string(43, 's'), "sign-in", "CHALLENGE", 1000),
        "1000.TSmqP9yTzkZNkMq4551puKZJu7NJKX6_nH8CSXptSuw");
    EXPECT_EQ(expected_proof(std::string(43, 's'), "NONCE"), "9SRiu-6UG-1TZS58TAuEeqOpKxRDodwvohUxsiXJ8A0");
    // Two calls must differ, or an answer recorded for one challenge would fit the next.
    EXPECT_NE(fresh_nonce(), fresh_nonce());
    // 24 bytes are 192 bits, and at 6 bits a character that makes 32 with no padding.
    EXPECT_EQ(fresh_nonce().size(), 32U);
}

TEST(InstallSecret, OnlyAFileOfThisAccountThatNoOtherMayRead)
{
    testing_support::TempFolder const folder("install-secret");
    auto const file = folder / "install-secret";
    EXPECT_TRUE(read_install_secret(folder.path()).is_error()); // none yet
    {
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // it is read. The newline checks that trailing whitespace is dropped.
        std::ofstream(file) << std::string(43, 's') << "\n";
    }
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    auto secret = read_install_secret(folder.path());
    ASSERT_TRUE(secret.is_ok()) << secret.error().message;
    EXPECT_EQ(secret.value(), std::string(43, 's'));
    // The content stays good; the group's read bit alone must turn the file down.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_TRUE(read_install_secret(folder.path()).is_error());

    // A link to a secret elsewhere is not this folder's.
    testing_support::TempFolder const elsewhere("install-secret-link");
    {
        std::ofstream(elsewhere / "real") << std::string(43, 'r');
    }
    // The target would pass the owner, mode and length checks by itself, which leaves the link as
    // the only reason to refuse.
    ASSERT_EQ(::chmod((elsewhere / "real").c_str(), 0600), 0);
    std::filesystem::create_symlink(elsewhere / "real", elsewhere / "install-secret");
    EXPECT_TRUE(read_install_secret(elsewhere.path()).is_error());
}

TEST(ServiceGate, TicketsForOurServersPagesOnlyOnceItProvedItself)
{
    testing_support::TempFolder const folder("service-gate");
    std::string const secret(43, 's');
    {
        std::ofstream(folder / "install-secret") << secret;
    }
    // Without this the umask could leave the file readable by others, and no ticket would be made.
    ASSERT_EQ(::chmod((folder / "install-secret").c_str(), 0600), 0);
    // The gate's callback captures this by reference, so changing it further down changes what the
    // same gate answers.
    bool proven = true;
    ServiceGate gate(
        LoopbackAddress{ "127.0.0.1", 8787 }, folder.path(), [&] { return proven; },
        [] { return std::int64_t{ 1000 }; });
    // The query already has parameters, so the ticket is joined with '&'; the outbox address below
    // has none and gets '?'.
    std::string const authorize
        = "http://127.0.0.1:8787/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A4321"
          "&code_challenge=CHALLENGE&code_challenge_method=s256";
    struct Case {
        std::string url;
        std::string opened;
    };
    // Covers both ticket purposes, a page of the server that needs no ticket, and near misses in
    // host, port and scheme.
    Case const cases[] = {
        { authorize, authorize + "&local_ticket=" + local_ticket(secret, "sign-in", "CHALLENGE", 1000) },
        { "http://localhost:8787/dev/outbox",
            "http://localhost:8787/dev/outbox?local_ticket=" + local_ticket(secret, "outbox", "", 1000) },
        { "http://127.0.0.1:8787/settings", "http://127.0.0.1:8787/settings" },
        // Not our server's address: never a ticket.
        { "http://127.attacker.example:8787/auth/v1/authorize?code_challenge=CHALLENGE",
            "http://127.attacker.example:8787/auth/v1/authorize?code_challenge=CHALLENGE" },
        { "http://127.0.0.1:8788/auth/v1/authorize?code_challenge=CHALLENGE",
            "http://127.0.0.1:8788/auth/v1/authorize?code_challenge=CHALLENGE" },
        { "https://quorvel.example.com/auth/v1/authorize?code_challenge=CHALLENGE",
            "https://quorvel.example.com/auth/v1/authorize?code_challenge=CHALLENGE" },
    };
    for (auto const& c : cases) {
        auto opened = gate.url_to_open(c.url);
        ASSERT_TRUE(opened.is_ok()) << c.url << ": " << opened.error().message;
        EXPECT_EQ(opened.value(), c.opened);
    }
    EXPECT_TRUE(gate.page_may_connect());

    // A server that did not prove itself gets nothing: no page of it is opened.
    proven = false;
    EXPECT_FALSE(gate.page_may_connect());
    for (auto const* url : { authorize.c_str(), "http://127.0.0.1:8787/settings", "http://[::1]:8787/dev/outbox" })
        EXPECT_TRUE(gate.url_to_open(url).is_error()) << url;
    EXPECT_EQ(gate.url_to_open("https://quorvel.example.com/terms").value(), "https://quorvel.example.com/terms");

    // Services elsewhere: everything as it is.
    ServiceGate elsewhere(
        std::nullopt, folder.path(), [] { return false; }, [] { return std::int64_t{ 0 }; });
    EXPECT_TRUE(elsewhere.page_may_connect());
    // The proof callback says false here, yet the address passes, because without a local address
    // it is not consulted.
    EXPECT_EQ(elsewhere.url_to_open(authorize).value(), authorize);
}

} // namespace
} // namespace quorvel::local_server
