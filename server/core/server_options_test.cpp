#include "core/development_secret.h"
#include "core/server_options.h"

#include <gtest/gtest.h>
#include <map>

namespace quorvel::server {
namespace {

using Environment = std::map<std::string, std::string>;

Result<ServerOptions> parse(
    std::vector<std::string> const& arguments, Environment const& environment = { { "HOME", "/home/ada" } })
{
    return parse_server_options(arguments, [&](char const* name) -> std::optional<std::string> {
        auto found = environment.find(name);
        return found == environment.end() ? std::nullopt : std::optional(found->second);
    });
}

TEST(ServerOptions, DefaultsAndSettings)
{
    auto defaults = parse({}).release_value();
    EXPECT_EQ(defaults.port, 8787);
    EXPECT_EQ(defaults.data_directory, "/home/ada/.local/share/quorvel-server");
    EXPECT_EQ(defaults.settings.jwt_secret, development_jwt_secret);
    EXPECT_FALSE(defaults.chat);
    // The build setting's days (30 unless the build says otherwise).
    EXPECT_EQ(defaults.session_lifetime, std::int64_t{ QUORVEL_SESSION_LIFETIME_DAYS } * 86400);

    auto xdg = parse({}, { { "HOME", "/home/ada" }, { "XDG_DATA_HOME", "/data" } }).release_value();
    EXPECT_EQ(xdg.data_directory, "/data/quorvel-server");

    std::string const secret(40, 's');
    auto given = parse({ "--port", "0", "--data", "/tmp/d", "--releases", "/tmp/r", "--public-url", "http://h:1/",
                           "--jwt-secret", secret, "--llm-url", "http://m/v1", "--llm-model", "small" },
        { { "HOME", "/h" }, { "QUORVEL_SERVER_JWT_SECRET", std::string(40, 'e') }, { "QUORVEL_SERVER_LLM_KEY", "k" } })
                     .release_value();
    EXPECT_EQ(given.port, 0);
    EXPECT_EQ(given.data_directory, "/tmp/d");
    EXPECT_EQ(given.settings.releases_directory, std::filesystem::path("/tmp/r"));
    EXPECT_EQ(given.settings.public_url, "http://h:1");
    EXPECT_EQ(given.settings.jwt_secret, secret); // the option wins over the environment
    ASSERT_TRUE(given.chat);
    EXPECT_EQ(given.chat->key, "k");
    EXPECT_EQ(given.chat->connect_timeout_seconds, 10);
    EXPECT_EQ(given.chat->answer_timeout_seconds, 120);
    EXPECT_EQ(given.chat->max_tokens, 8192);

    auto limited = parse({ "--llm-url", "http://m/v1", "--llm-model", "small", "--llm-connect-timeout", "3",
                             "--llm-timeout", "45", "--llm-max-tokens", "2000" })
                       .release_value();
    ASSERT_TRUE(limited.chat);
    EXPECT_EQ(limited.chat->connect_timeout_seconds, 3);
    EXPECT_EQ(limited.chat->answer_timeout_seconds, 45);
    EXPECT_EQ(limited.chat->max_tokens, 2000);

    EXPECT_EQ(parse({ "--session-days", "2" }).value().session_lifetime, 2 * 86400);

    auto from_environment = parse({}, { { "HOME", "/h" }, { "QUORVEL_SERVER_JWT_SECRET", std::string(40, 'e') } });
    EXPECT_EQ(from_environment.value().settings.jwt_secret, std::string(40, 'e'));
}

TEST(ServerOptions, DatabaseListenAddressAndMigrate)
{
    auto defaults = parse({}).release_value();
    EXPECT_EQ(defaults.command, ServerCommand::Serve);
    EXPECT_EQ(defaults.listen_address, "127.0.0.1");
    EXPECT_FALSE(defaults.database_url);

    std::string const url = "postgresql://q:pw@db:5432/quorvel";
    auto from_environment = parse({}, { { "HOME", "/h" }, { "QUORVEL_SERVER_DATABASE_URL", url } }).release_value();
    EXPECT_EQ(from_environment.database_url, url);
    auto given = parse(
        { "--database", "host=/run/pg dbname=q" }, { { "HOME", "/h" }, { "QUORVEL_SERVER_DATABASE_URL", url } });
    EXPECT_EQ(given.value().database_url, "host=/run/pg dbname=q"); // the option wins

    std::string const secret(40, 's');
    for (auto const* address : { "0.0.0.0", "::", "192.0.2.7" }) {
        auto shared = parse({ "--listen", address, "--jwt-secret", secret });
        ASSERT_TRUE(shared.is_ok()) << address;
        EXPECT_EQ(shared.value().listen_address, address);
    }
    for (auto const* address : { "127.0.0.1", "127.0.0.2", "::1", "localhost" })
        EXPECT_TRUE(parse({ "--listen", address }).is_ok()) << address;

    auto migrate = parse({ "migrate", "--data", "/d", "--database", url }).release_value();
    EXPECT_EQ(migrate.command, ServerCommand::Migrate);
    EXPECT_EQ(migrate.data_directory, "/d");
    EXPECT_EQ(migrate.database_url, url);
}

TEST(ServerOptions, SharedServerSignInMailAndOrigins)
{
    std::string const secret(40, 's');
    EXPECT_FALSE(parse({}).value().settings.shared);
    EXPECT_TRUE(parse({ "--listen", "0.0.0.0", "--jwt-secret", secret }).value().settings.shared);
    auto bare = parse({ "--shared", "--jwt-secret", secret }).release_value();
    EXPECT_TRUE(bare.settings.shared);
    EXPECT_EQ(bare.listen_address, "127.0.0.1");
    EXPECT_FALSE(bare.settings.oidc);
    EXPECT_FALSE(bare.settings.smtp);
    EXPECT_TRUE(bare.settings.allowed_origins.empty());

    // Secrets come from the environment only, never from the command line.
    auto full = parse(
        { "--shared", "--jwt-secret", secret, "--oidc-issuer", "https://id.example.com/", "--oidc-client-id", "quorvel",
            "--smtp-url", "smtps://quorvel@mail.example.com:465", "--mail-from", "quorvel@example.com",
            "--allow-origin", "https://a.example.com/", "--allow-origin", "http://localhost:5173" },
        { { "HOME", "/h" }, { "QUORVEL_SERVER_OIDC_SECRET", "oidc-secret" },
            { "QUORVEL_SERVER_SMTP_PASSWORD", "smtp-password" } })
                    .release_value();
    ASSERT_TRUE(full.settings.oidc);
    EXPECT_EQ(full.settings.oidc->issuer, "https://id.example.com");
    EXPECT_EQ(full.settings.oidc->client_id, "quorvel");
    EXPECT_EQ(full.settings.oidc->client_secret, "oidc-secret");
    ASSERT_TRUE(full.settings.smtp);
    EXPECT_EQ(full.settings.smtp->url, "smtps://quorvel@mail.example.com:465");
    EXPECT_EQ(full.settings.smtp->password, "smtp-password");
    EXPECT_EQ(full.settings.smtp->mail_from, "quorvel@example.com");
    EXPECT_EQ(
        full.settings.allowed_origins, (std::vector<std::string>{ "https://a.example.com", "http://localhost:5173" }));

    // A provider on this machine may speak plain http (a test's, or one behind the same proxy).
    EXPECT_TRUE(
        parse({ "--shared", "--jwt-secret", secret, "--oidc-issuer", "http://127.0.0.1:9000", "--oidc-client-id", "q" })
            .is_ok());
}

TEST(ServerOptions, UrlsOfTheBoundAddress)
{
    struct Case {
        char const* address;
        char const* bound;
        char const* local;
    } const cases[] = {
        { "127.0.0.1", "http://127.0.0.1:8787", "http://127.0.0.1:8787" },
        { "0.0.0.0", "http://0.0.0.0:8787", "http://127.0.0.1:8787" },
        { "::", "http://[::]:8787", "http://[::1]:8787" },
        { "::1", "http://[::1]:8787", "http://[::1]:8787" },
    };
    for (auto const& test : cases) {
        EXPECT_EQ(url_of(test.address, 8787), test.bound);
        EXPECT_EQ(local_url(test.address, 8787), test.local);
    }
}

TEST(ServerOptions, RefusesBadCommandLines)
{
    struct Case {
        std::vector<std::string> arguments;
        char const* message;
    } const cases[] = {
        { { "--port", "80a" }, "--port needs a number" },
        { { "--port", "70000" }, "--port needs a number" },
        { { "--port" }, "--port needs a value" },
        { { "--session-days", "0" }, "--session-days needs a number of days" },
        { { "--session-days", "2.5" }, "--session-days needs a number of days" },
        { { "--frobnicate", "1" }, "Unknown option --frobnicate" },
        { { "stray" }, "Unknown argument stray" },
        { { "--jwt-secret", "short" }, "at least 32 characters" },
        { { "--llm-url", "http://m/v1" }, "go together" },
        { { "--llm-timeout", "0" }, "--llm-timeout needs a whole number above 0" },
        { { "--llm-max-tokens", "many" }, "--llm-max-tokens needs a whole number above 0" },
        // Anyone can read the development secret, so anyone could sign tokens for a shared server.
        { { "--listen", "0.0.0.0" }, "needs its own --jwt-secret" },
        { { "--listen", "::" }, "needs its own --jwt-secret" },
        { { "--listen", "" }, "--listen needs an address" },
        // Names that only look like loopback are whoever's owns them: reachable from elsewhere.
        { { "--listen", "127.attacker.example" }, "needs its own --jwt-secret" },
        { { "--listen", "localhost.attacker.example" }, "needs its own --jwt-secret" },
        { { "--database", "" }, "--database needs a PostgreSQL connection URL" },
        { { "migrate", "--data", "/d" }, "migrate needs --database" },
        { { "--shared" }, "needs its own --jwt-secret" },
        // The sign-in and mail options mean nothing to a server only this machine reaches.
        { { "--oidc-issuer", "https://id.example.com", "--oidc-client-id", "q" }, "are for a shared server" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--oidc-issuer", "https://id.example.com" },
            "go together" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--oidc-issuer", "http://id.example.com",
              "--oidc-client-id", "q" },
            "must be an https:// address" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--oidc-issuer", "http://127.attacker.example",
              "--oidc-client-id", "q" },
            "must be an https:// address" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--oidc-issuer", "http://127.0.0.1.attacker.example:80",
              "--oidc-client-id", "q" },
            "must be an https:// address" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--oidc-issuer", "ftp://127.0.0.1", "--oidc-client-id",
              "q" },
            "must be an https:// address" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--smtp-url", "smtp://mail:25" }, "go together" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--smtp-url", "http://mail:25", "--mail-from",
              "q@example.com" },
            "--smtp-url needs smtp://" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--smtp-url", "smtp://q:hunter2@mail:25", "--mail-from",
              "q@example.com" },
            "must not carry a password" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--smtp-url", "smtp://q@mail:25", "--mail-from",
              "q@example.com\r\nBcc: x@example.com" },
            "--mail-from needs an e-mail address" },
        { { "--shared", "--jwt-secret", std::string(40, 's'), "--allow-origin", "*" }, "--allow-origin needs" },
    };
    for (auto const& test : cases) {
        auto options = parse(test.arguments);
        ASSERT_TRUE(options.is_error()) << test.arguments.front();
        EXPECT_NE(options.error().message.find(test.message), std::string::npos) << options.error().message;
    }
    EXPECT_TRUE(parse({}, {}).is_error()); // no HOME and no --data: nowhere to keep the database
}

} // namespace
} // namespace quorvel::server
