#pragma once

#include <string_view>

namespace quorvel::server {

// The one built-in signing secret, for a stand-in that runs on one developer's machine. Anything
// reachable by others must be started with --jwt-secret or QUORVEL_SERVER_JWT_SECRET instead.
constexpr std::string_view development_jwt_secret = "quorvel-local-development-secret-not-for-shared-use";

} // namespace quorvel::server
