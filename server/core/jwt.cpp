#include "core/jwt.h"

#include "core/crypto.h"

namespace quorvel::server {

std::string sign_jwt(Json const& claims, std::string_view secret)
{
    static std::string const header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string signing_input = header + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

Result<Json> verify_jwt(std::string_view token, std::string_view secret, std::int64_t now)
{
    auto first_dot = token.find('.');
    auto last_dot = token.rfind('.');
    if (first_dot == std::string_view::npos || first_dot == last_dot)
        return Error::from("invalid JWT: token is malformed");

    auto header_text = TRY(base64url_decode(token.substr(0, first_dot)));
    auto header = Json::parse(header_text, nullptr, false);
    // Only our own algorithm: "none" or a public-key algorithm must never pass with the shared secret.
    // The header is the caller's text: an "alg" of any other type is refused, never read as a string.
    auto const alg = header.is_object() ? header.find("alg") : header.end();
    if (!header.is_object() || alg == header.end() || !alg->is_string()
        || alg->get_ref<std::string const&>() != "HS256")
        return Error::from("invalid JWT: unexpected signing method");

    auto signature = TRY(base64url_decode(token.substr(last_dot + 1)));
    if (!constant_time_equal(signature, hmac_sha256(secret, token.substr(0, last_dot))))
        return Error::from("invalid JWT: signature is invalid");

    auto payload_text = TRY(base64url_decode(token.substr(first_dot + 1, last_dot - first_dot - 1)));
    auto claims = Json::parse(payload_text, nullptr, false);
    if (!claims.is_object())
        return Error::from("invalid JWT: claims are not an object");
    // A token without an expiry would be good for ever, whoever got hold of it.
    auto const exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number())
        return Error::from("invalid JWT: the token has no expiry (exp)");
    if (exp->get<double>() <= static_cast<double>(now))
        return Error::from("invalid JWT: token is expired");
    if (auto const nbf = claims.find("nbf"); nbf != claims.end()) {
        if (!nbf->is_number() || nbf->get<double>() > static_cast<double>(now))
            return Error::from("invalid JWT: token is not valid yet (nbf)");
    }
    return claims;
}

} // namespace quorvel::server
