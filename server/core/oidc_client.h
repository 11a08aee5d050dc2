#pragma once

#include "base/json.h"
#include "base/result.h"
#include "core/server_context.h"

#include <mutex>
#include <optional>
#include <string>

namespace quorvel::server {

// This server as a client of an OpenID Connect provider: its discovery document and key set (fetched
// on first use and kept), the address a sign-in starts at, and the code exchange with its checks.
class OidcClient {
public:
    explicit OidcClient(OidcSettings settings);

    std::string const& issuer() const { return m_settings.issuer; }

    // The provider's authorization address for one sign-in (authorization code flow, PKCE S256).
    Result<std::string> authorization_url(std::string const& redirect_uri, std::string const& state,
        std::string const& nonce, std::string const& verifier);

    // Exchanges the provider's code and checks the ID token it answers with; claims the token lacks
    // (the address, whether it is verified, the name) are read from the provider's UserInfo endpoint.
    // Refused unless the provider says it has verified the address.
    Result<ProviderIdentity> finish(std::string const& code, std::string const& redirect_uri,
        std::string const& verifier, std::string const& nonce, std::int64_t now);

private:
    struct Endpoints {
        std::string authorization;
        std::string token;
        std::string jwks;
        std::string userinfo; // optional
        bool basic_authentication{ true };
    };
    Result<Endpoints> endpoints();
    Result<Json> key_set(bool fetch_again);

    OidcSettings m_settings;
    std::mutex m_mutex;
    std::optional<Endpoints> m_endpoints;
    std::optional<Json> m_keys;
};

} // namespace quorvel::server
