#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::server {

// What an ID token must say to sign someone in here.
struct IdTokenExpectations {
    std::string issuer;
    std::string client_id;
    std::string nonce;
    std::int64_t now{ 0 };
    // Allowed difference between the provider's clock and ours.
    std::int64_t leeway{ 60 };
};

// The claims of an OpenID Connect ID token: an RS256/384/512 signature by a key of `jwks` (the
// provider's key set), then iss, aud (and azp), exp, nbf and nonce. Refusals say which check failed;
// one whose key is not in the set says "no key", so that the caller may fetch the set again.
Result<Json> verify_id_token(std::string_view token, Json const& jwks, IdTokenExpectations const& expected);

} // namespace quorvel::server
