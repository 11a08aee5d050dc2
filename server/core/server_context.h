#pragma once

#include "base/json.h"
#include "core/account_store.h"
#include "core/outcome.h"
#include "engine/rewrite_engine.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
} // namespace httplib

namespace quorvel::server {

class OidcClient;

// The OpenID Connect provider behind "Google" sign-in on a shared server.
struct OidcSettings {
    std::string issuer;
    std::string client_id;
    std::string client_secret; // empty: a public client, PKCE only
};

// Where a shared server hands its magic-link mails.
struct SmtpSettings {
    std::string url; // smtp://user@host:port or smtps://...
    std::string password;
    std::string mail_from;
};

struct ServerSettings {
    std::string jwt_secret;
    // Where browsers reach this server; links in mails and pages start with it. Empty: the bound address.
    std::string public_url;
    std::optional<std::filesystem::path> releases_directory;
    std::int64_t access_token_lifetime{ 3600 };
    // Sign-in redirects may go to loopback addresses, to this server and to these prefixes.
    std::vector<std::string> allowed_redirects;
    // Reachable by others (a non-loopback address, or behind a proxy): no local sign-in page, no outbox,
    // sign-in through the provider and mail, CORS only for `allowed_origins`, and rate limits.
    bool shared{ false };
    std::optional<OidcSettings> oidc;
    std::optional<SmtpSettings> smtp;
    std::vector<std::string> allowed_origins;
    // A local server's: what the app proves it is this install's with, and what its tickets for
    // the sign-in page and the outbox are made with (empty: neither opens).
    std::string install_secret;
    // What rewrites here, as the app's settings show it: "Built-in" or the chat model's name.
    std::string engine_name{ "Built-in" };
};

// The public key of the anonymous role for `secret`: stable for a given secret, so builds can carry it.
std::string anon_key_for(std::string const& secret);

struct Caller {
    User user;
    std::string session_id;
};

// What every route needs: settings, the account store, the rewriting engine and token checks.
class ServerContext {
public:
    ServerContext(ServerSettings settings, AccountStore& store, RewriteEngine& engine);
    ~ServerContext();

    ServerSettings const& settings() const { return m_settings; }
    AccountStore& store() { return m_store; }
    RewriteEngine& engine() { return m_engine; }
    std::string const& anon_key() const { return m_anon_key; }
    std::string const& public_url() const { return m_settings.public_url; }
    void set_public_url(std::string url) { m_settings.public_url = std::move(url); }

    // The provider behind "Google" sign-in on a shared server; null when none is configured.
    OidcClient* oidc() { return m_oidc.get(); }

    // Counts an attempt against `bucket` (kept as a digest: addresses are personal) and refuses with
    // 429 once more than `limit` fell in the current window.
    Outcome<Done> allow_attempt(std::string const& bucket, std::int64_t limit, std::string const& refusal);

    bool is_anon_key(std::string const& key) const;
    bool redirect_allowed(std::string const& url) const;

    // The session answer of the token endpoint for a freshly issued or renewed session.
    Json session_json(IssuedSession const& session) const;
    Json user_json(User const& user) const;

    // A signed-in user's access token: signature, expiry, role and a session that has not ended.
    // With `refresh_token`, that token must continue one of the user's live sessions too.
    Outcome<Caller> caller_from_token(
        std::string const& access_token, std::optional<std::string> const& refresh_token = std::nullopt);

    // The data service's check of a bearer token: a signed-in user's live session, or no one for the
    // anonymous role. Refusals carry the data service's codes.
    Outcome<std::optional<Caller>> data_caller(std::string const& access_token);

private:
    ServerSettings m_settings;
    AccountStore& m_store;
    RewriteEngine& m_engine;
    std::string m_anon_key;
    // The public key builds carry for a local server (the development secret's); empty on a shared one.
    std::string m_build_anon_key;
    std::unique_ptr<OidcClient> m_oidc;
};

void add_auth_routes(httplib::Server& server, ServerContext& context);
void add_rest_routes(httplib::Server& server, ServerContext& context);
void add_api_routes(httplib::Server& server, ServerContext& context);
void add_site_routes(httplib::Server& server, ServerContext& context);
// A shared server's sign-in through its OpenID Connect provider.
void add_provider_routes(httplib::Server& server, ServerContext& context);

} // namespace quorvel::server
