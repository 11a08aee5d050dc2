#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::server {

// HS256 JSON Web Tokens, the kind the hosted auth service hands out.
std::string sign_jwt(Json const& claims, std::string_view secret);

// The claims of a token signed with `secret` whose "exp" lies after `now` and whose "nbf" (when present)
// does not.
Result<Json> verify_jwt(std::string_view token, std::string_view secret, std::int64_t now);

} // namespace quorvel::server
