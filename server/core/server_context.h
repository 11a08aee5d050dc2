#pragma once

#include "base/json.h"
#include "core/account_store.h"
#include "core/outcome.h"
#include "engine/rewrite_engine.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
} // namespace httplib

namespace quorvel::server {

struct ServerSettings {
    std::string jwt_secret;
    // Where browsers reach this server; links in mails and pages start with it. Empty: the bound address.
    std::string public_url;
    std::optional<std::filesystem::path> releases_directory;
    std::int64_t access_token_lifetime{ 3600 };
    // Sign-in redirects may go to loopback addresses, to this server and to these prefixes.
    std::vector<std::string> allowed_redirects;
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
    ServerContext(ServerSettings settings, AccountStore& store, RewriteEngine& engine)
        : m_settings(std::move(settings))
        , m_store(store)
        , m_engine(engine)
        , m_anon_key(anon_key_for(m_settings.jwt_secret))
    {
    }

    ServerSettings const& settings() const { return m_settings; }
    AccountStore& store() { return m_store; }
    RewriteEngine& engine() { return m_engine; }
    std::string const& anon_key() const { return m_anon_key; }
    std::string const& public_url() const { return m_settings.public_url; }
    void set_public_url(std::string url) { m_settings.public_url = std::move(url); }

    bool is_anon_key(std::string const& key) const;
    bool redirect_allowed(std::string const& url) const;

    // The session answer of the token endpoint for a freshly issued or renewed session.
    Json session_json(IssuedSession const& session) const;
    Json user_json(User const& user) const;

    // A signed-in user's access token: signature, expiry, role and a session that has not ended.
    // With `refresh_token`, that token must continue one of the user's live sessions too.
    Outcome<Caller> caller_from_token(
        std::string const& access_token, std::optional<std::string> const& refresh_token = std::nullopt);

private:
    ServerSettings m_settings;
    AccountStore& m_store;
    RewriteEngine& m_engine;
    std::string m_anon_key;
};

void add_auth_routes(httplib::Server& server, ServerContext& context);
void add_rest_routes(httplib::Server& server, ServerContext& context);
void add_api_routes(httplib::Server& server, ServerContext& context);
void add_site_routes(httplib::Server& server, ServerContext& context);

} // namespace quorvel::server
