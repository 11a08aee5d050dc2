#include "core/server_options.h"

#include "base/loopback.h"
#include "core/development_secret.h"

#include <charconv>

#define QUORVEL_STRINGIFY_VALUE(value) #value
#define QUORVEL_STRINGIFY(value) QUORVEL_STRINGIFY_VALUE(value)
#define QUORVEL_SESSION_DAYS_TEXT QUORVEL_STRINGIFY(QUORVEL_SESSION_LIFETIME_DAYS)

namespace quorvel::server {

char const* const server_usage = R"(Usage: quorvel-server [options]
       quorvel-server migrate --data DIR --database URL

The local stand-in for Quorvel's hosted services: sign-in and history, the product API,
the product site and the release host, on 127.0.0.1 unless told otherwise.

  --port N              port to listen on (default 8787)
  --listen ADDRESS      address to listen on (default 127.0.0.1; 0.0.0.0 or :: for a shared server,
                        which needs its own --jwt-secret and usually --public-url)
  --data DIR            folder of the SQLite database (default $XDG_DATA_HOME/quorvel-server)
  --database URL        keep everything in this PostgreSQL database instead (or
                        QUORVEL_SERVER_DATABASE_URL), e.g. postgresql://user:password@host:5432/quorvel;
                        several servers may share one
  --releases DIR        folder holding releases.json and the release archives
  --public-url URL      address browsers use for this server (default http://127.0.0.1:PORT)
  --allow-redirect URL  one more address prefix sign-ins may return to (loopback is always allowed)
  --jwt-secret TEXT     token signing secret (or QUORVEL_SERVER_JWT_SECRET); without it a local server
                        signs with its install's own (DIR/install-secret, made on first start)
  --session-days N      days a sign-in lasts, renewals or not, before it must be made again
                        (default )" QUORVEL_SESSION_DAYS_TEXT R"()
  --shared              a shared server although it listens on loopback (behind a proxy); any other
                        --listen address is shared in any case. A shared server has no local sign-in
                        page and no /dev/outbox, and takes the options below
  --oidc-issuer URL     sign in ("Google") through this OpenID Connect provider
  --oidc-client-id ID   this server's client id there; the client secret is read from
                        QUORVEL_SERVER_OIDC_SECRET
  --smtp-url URL        mail magic links through smtp://user@host:port or smtps://user@host:port;
                        the password is read from QUORVEL_SERVER_SMTP_PASSWORD
  --mail-from ADDRESS   the sender of those mails (required with --smtp-url)
  --allow-origin URL    let pages of this origin call the server (repeatable; only the app's own,
                        quorvel://localhost, on a local server by default)
  --llm-url URL         rewrite with this OpenAI-compatible endpoint, e.g. https://host/v1
  --llm-model NAME      the model to ask (required with --llm-url)
                        the endpoint's key is read from QUORVEL_SERVER_LLM_KEY; GET /api/engine
                        tells signed-in users the model's name (never the address or the key).
                        The app passes these to the server it starts itself, as chosen in its
                        settings (Writing model); a server started by hand keeps its own
  --llm-connect-timeout S
                        seconds to wait for a connection to the endpoint (default 10)
  --llm-timeout S       seconds to wait for a whole answer (default 120)
  --llm-max-tokens N    the most tokens an answer may take (default 8192; a short message asks
                        for fewer)
  --print-anon-key      print the public anonymous-role key for --jwt-secret and exit (without one:
                        the builds' public key, which every local server takes)
  --help                show this text

migrate copies the SQLite database of --data (users, plans, sessions and refresh tokens,
messages, reports) into an empty PostgreSQL database, so signed-in users stay signed in;
magic links not used yet and the outbox stay behind.
)";

bool is_loopback_url(std::string const& url)
{
    auto start = url.find("://");
    if (start == std::string::npos)
        return false;
    // Browsers end the authority at a backslash as at a slash.
    auto authority = url.substr(start + 3, url.find_first_of("/?#\\", start + 3) - start - 3);
    if (authority.find('@') != std::string::npos)
        return false;
    auto host = authority.starts_with("[") ? authority.substr(0, authority.find(']') + 1)
                                           : authority.substr(0, authority.find(':'));
    return is_loopback_host(host);
}

bool plausible_mail_address(std::string const& address)
{
    auto at = address.find('@');
    return address.size() <= 254 && at != std::string::npos && at > 0 && at == address.rfind('@')
        && address.find('.', at) != std::string::npos && address.back() != '.'
        && address.find_first_of(" \t\r\n<>\"'(),;:\\[]") == std::string::npos;
}

std::string url_of(std::string const& address, int port)
{
    bool bare_ipv6 = address.find(':') != std::string::npos && !address.starts_with("[");
    return "http://" + (bare_ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string local_url(std::string const& address, int port)
{
    // A wildcard address is reached on this machine through loopback.
    if (address == "0.0.0.0")
        return url_of("127.0.0.1", port);
    if (address == "::" || address == "[::]")
        return url_of("::1", port);
    return url_of(address, port);
}

Result<ServerOptions> parse_server_options(std::vector<std::string> const& arguments,
    std::function<std::optional<std::string>(char const*)> const& environment)
{
    ServerOptions options;
    std::size_t first = 0;
    if (!arguments.empty() && arguments.front() == "migrate") {
        options.command = ServerCommand::Migrate;
        first = 1;
    }
    options.database_url = environment("QUORVEL_SERVER_DATABASE_URL");
    if (options.database_url && options.database_url->empty())
        options.database_url.reset();
    std::optional<std::string> secret = environment("QUORVEL_SERVER_JWT_SECRET");
    if (secret && secret->empty())
        secret.reset();
    std::string llm_url;
    std::string llm_model;
    ChatEndpoint llm_limits;
    std::string oidc_issuer;
    std::string oidc_client_id;
    std::string smtp_url;
    std::string mail_from;

    for (std::size_t i = first; i < arguments.size(); ++i) {
        auto const& name = arguments[i];
        if (name == "--help" || name == "-h") {
            options.show_help = true;
            continue;
        }
        if (name == "--shared") {
            options.settings.shared = true;
            continue;
        }
        if (name == "--print-anon-key") {
            options.print_anon_key = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return Error::from(name.starts_with("--") ? name + " needs a value" : "Unknown argument " + name);
        auto const& value = arguments[++i];
        if (name == "--port") {
            int port = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535)
                return Error::from("--port needs a number from 0 to 65535, not \"" + value + "\"");
            options.port = port;
        } else if (name == "--session-days") {
            int days = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
            if (error != std::errc{} || end != value.data() + value.size() || days < 1 || days > 9999)
                return Error::from("--session-days needs a number of days from 1 to 9999, not \"" + value + "\"");
            options.session_lifetime = std::int64_t{ days } * 86400;
        } else if (name == "--listen") {
            if (value.empty())
                return Error::from("--listen needs an address such as 127.0.0.1 or 0.0.0.0");
            options.listen_address = value;
        } else if (name == "--database") {
            if (value.empty())
                return Error::from("--database needs a PostgreSQL connection URL");
            options.database_url = value;
        } else if (name == "--data") {
            options.data_directory = value;
        } else if (name == "--releases") {
            options.settings.releases_directory = value;
        } else if (name == "--public-url") {
            options.settings.public_url = value;
            while (options.settings.public_url.ends_with('/'))
                options.settings.public_url.pop_back();
        } else if (name == "--allow-redirect") {
            options.settings.allowed_redirects.push_back(value);
        } else if (name == "--jwt-secret") {
            secret = value;
        } else if (name == "--oidc-issuer") {
            oidc_issuer = value;
            while (oidc_issuer.ends_with('/'))
                oidc_issuer.pop_back();
        } else if (name == "--oidc-client-id") {
            oidc_client_id = value;
        } else if (name == "--smtp-url") {
            smtp_url = value;
        } else if (name == "--mail-from") {
            mail_from = value;
        } else if (name == "--allow-origin") {
            if (!value.starts_with("http://") && !value.starts_with("https://"))
                return Error::from(
                    "--allow-origin needs an origin such as https://app.example.com, not \"" + value + "\"");
            auto origin = value;
            while (origin.ends_with('/'))
                origin.pop_back();
            options.settings.allowed_origins.push_back(origin);
        } else if (name == "--llm-url") {
            llm_url = value;
        } else if (name == "--llm-model") {
            llm_model = value;
        } else if (name == "--llm-connect-timeout" || name == "--llm-timeout" || name == "--llm-max-tokens") {
            int number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || end != value.data() + value.size() || number < 1) {
                std::string message = name;
                message.append(" needs a whole number above 0, not \"").append(value).append("\"");
                return Error::from(std::move(message));
            }
            (name == "--llm-connect-timeout"  ? llm_limits.connect_timeout_seconds
                    : name == "--llm-timeout" ? llm_limits.answer_timeout_seconds
                                              : llm_limits.max_tokens)
                = number;
        } else {
            return Error::from("Unknown option " + name + " (see --help)");
        }
    }

    options.jwt_secret_given = secret.has_value();
    options.settings.jwt_secret = secret.value_or(std::string(development_jwt_secret));
    if (options.settings.jwt_secret.size() < 32)
        return Error::from("The JWT secret must be at least 32 characters long");
    if (!is_loopback_host(options.listen_address))
        options.settings.shared = true;
    // The development secret is in the source: on a shared server anyone could sign tokens with it.
    if (options.settings.shared && options.settings.jwt_secret == development_jwt_secret)
        return Error::from((is_loopback_host(options.listen_address) ? std::string("A shared server")
                                                                     : "Listening on " + options.listen_address)
            + " lets other machines in, and the built-in development secret is public: a shared server "
              "needs its own --jwt-secret (or QUORVEL_SERVER_JWT_SECRET)");
    bool network_options = !oidc_issuer.empty() || !oidc_client_id.empty() || !smtp_url.empty() || !mail_from.empty();
    if (network_options && !options.settings.shared)
        return Error::from("--oidc-issuer, --oidc-client-id, --smtp-url and --mail-from are for a "
                           "shared server: add --shared (or listen on a non-loopback address)");
    if (oidc_issuer.empty() != oidc_client_id.empty())
        return Error::from("--oidc-issuer and --oidc-client-id go together");
    if (!oidc_issuer.empty()) {
        // Keys and tokens fetched in the clear could be replaced on the way; only this machine is trusted so.
        if (!oidc_issuer.starts_with("https://")
            && !(oidc_issuer.starts_with("http://") && is_loopback_url(oidc_issuer)))
            return Error::from("--oidc-issuer must be an https:// address (http:// only on this machine)");
        options.settings.oidc
            = OidcSettings{ oidc_issuer, oidc_client_id, environment("QUORVEL_SERVER_OIDC_SECRET").value_or("") };
    }
    if (smtp_url.empty() != mail_from.empty())
        return Error::from("--smtp-url and --mail-from go together");
    if (!smtp_url.empty()) {
        if (!smtp_url.starts_with("smtp://") && !smtp_url.starts_with("smtps://"))
            return Error::from("--smtp-url needs smtp://user@host:port or smtps://user@host:port");
        // The password comes from the environment: a command line is visible to every user of the machine.
        if (smtp_url.find(':', smtp_url.find("://") + 3) < smtp_url.find('@'))
            return Error::from("--smtp-url must not carry a password: set QUORVEL_SERVER_SMTP_PASSWORD instead");
        if (!plausible_mail_address(mail_from))
            return Error::from("--mail-from needs an e-mail address such as quorvel@example.com");
        options.settings.smtp
            = SmtpSettings{ smtp_url, environment("QUORVEL_SERVER_SMTP_PASSWORD").value_or(""), mail_from };
    }
    if (options.command == ServerCommand::Migrate && !options.database_url)
        return Error::from("migrate needs --database URL: the PostgreSQL database to copy into");
    if (llm_url.empty() != llm_model.empty())
        return Error::from("--llm-url and --llm-model go together");
    if (!llm_url.empty()) {
        llm_limits.url = llm_url;
        llm_limits.model = llm_model;
        llm_limits.key = environment("QUORVEL_SERVER_LLM_KEY").value_or("");
        options.chat = std::move(llm_limits);
    }

    if (options.data_directory.empty()) {
        auto data_home = environment("XDG_DATA_HOME");
        auto home = environment("HOME");
        if (data_home && !data_home->empty())
            options.data_directory = std::filesystem::path(*data_home) / "quorvel-server";
        else if (home && !home->empty())
            options.data_directory = std::filesystem::path(*home) / ".local/share/quorvel-server";
        else if (!options.print_anon_key && !options.show_help)
            return Error::from("No data folder: set --data, XDG_DATA_HOME or HOME");
    }
    return options;
}

} // namespace quorvel::server
