/*
 * Ties a sign-in form to the browser it was served to by deriving its token from that browser's
 * cookie with an HMAC, so a post can be checked without storing anything on the server.
 */
#include "core/form_guard.h"

#include "core/crypto.h"

namespace quorvel::server {

std::string form_token(std::string_view secret, std::string_view cookie)
{
    return base64url_encode(hmac_sha256(secret, "sign-in form " + std::string(cookie)));
}

bool form_token_matches(std::string_view secret, std::string_view cookie, std::string_view token)
{
    // A short cookie would be one an attacker could have guessed and planted.
    return cookie.size() >= 16 && !token.empty() && constant_time_equal(form_token(secret, cookie), token);
}

// Compares whole names and returns the first match. The value starts after the first '=', so later
// ones stay in it.
std::string cookie_value(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
        while (pair.starts_with(' '))
            pair.remove_prefix(1);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return {};
}

} // namespace quorvel::server
