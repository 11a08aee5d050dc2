#include "core/mailer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

// A relay in the middle can strip the offer of STARTTLS and read the links: TLS is required unless
// the relay is on this machine, with a password or without.
TEST(Mailer, RequiresTlsExceptToARelayOnThisMachine)
{
    struct Case {
        char const* url;
        char const* password;
        long use_ssl;
    };
    Case const cases[]{
        { "smtp://quorvel@mail.example.com:587", "", CURLUSESSL_ALL },
        { "smtp://mail.example.com:25", "", CURLUSESSL_ALL },
        { "smtp://quorvel@mail.example.com:587", "secret", CURLUSESSL_ALL },
        { "smtps://quorvel@mail.example.com:465", "", CURLUSESSL_ALL },
        { "smtp://quorvel@127.attacker.example:25", "", CURLUSESSL_ALL },
        { "smtp://quorvel@localhost.attacker.example:25", "secret", CURLUSESSL_ALL },
        { "smtp://quorvel@10.0.0.5:25", "", CURLUSESSL_ALL },
        { "smtp://quorvel@127.0.0.1:25", "", CURLUSESSL_TRY },
        { "smtp://quorvel@127.0.0.1:2525", "secret", CURLUSESSL_TRY },
        { "smtp://localhost:25", "", CURLUSESSL_TRY },
        { "smtp://[::1]:25", "", CURLUSESSL_TRY },
        { "smtps://quorvel@127.0.0.1:465", "", CURLUSESSL_ALL },
    };
    for (auto const& [url, password, use_ssl] : cases)
        EXPECT_EQ(smtp_use_ssl(SmtpSettings{ url, password, "quorvel@example.com" }), use_ssl) << url;
}

} // namespace
} // namespace quorvel::server
