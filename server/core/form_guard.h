#pragma once

#include <string>
#include <string_view>

namespace quorvel::server {

// The sign-in form's guard against posts from other sites: the page sets a random cookie (SameSite,
// so a cross-site post goes without it) and carries a token derived from it with the server's secret.
// A post is taken only with both, and they must match; any server with the same secret can tell.
constexpr std::string_view form_cookie_name = "quorvel_form";

std::string form_token(std::string_view secret, std::string_view cookie);
bool form_token_matches(std::string_view secret, std::string_view cookie, std::string_view token);

// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name);

} // namespace quorvel::server
