/*
 * Verifies an OpenID Connect ID token against a provider's key set and returns its claims. The
 * header's algorithm picks the digest, its key id picks an RSA key from the set, and the signature
 * is checked with OpenSSL. Only then are the claims parsed and compared with what this sign-in
 * expects. The first failure ends the work with an error, so a caller receives claims only when
 * every check has passed.
 */
#include "core/id_token.h"

#include "core/crypto.h"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace quorvel::server {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A missing member and one of another type both read as empty, so callers need only one test for
// "not usable".
std::string text_of(Json const& object, char const* name)
{
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// This is the list of accepted algorithms; null means refused, and the caller must stop on it.
EVP_MD const* digest_of(std::string const& alg)
{
    if (alg == "RS256")
        return EVP_sha256();
    if (alg == "RS384")
        return EVP_sha384();
    if (alg == "RS512")
        return EVP_sha512();
    return nullptr;
}

// Builds an OpenSSL public key from the base64url modulus and exponent of a JWK. The numbers go
// through a parameter builder into EVP_PKEY_fromdata, and every intermediate object is freed on
// each early return by its unique_ptr.
Result<Key> rsa_public_key(Json const& jwk)
{
    auto n = TRY(base64url_decode(text_of(jwk, "n")));
    auto e = TRY(base64url_decode(text_of(jwk, "e")));
    if (n.empty() || e.empty())
        return Error::from("the provider's key has no modulus or exponent");
    std::unique_ptr<BIGNUM, decltype(&BN_free)> modulus(
        BN_bin2bn(reinterpret_cast<unsigned char const*>(n.data()), static_cast<int>(n.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(
        BN_bin2bn(reinterpret_cast<unsigned char const*>(e.data()), static_cast<int>(e.size()), nullptr), BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!modulus || !exponent || !builder
        || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1
        || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        return Error::from("the provider's key could not be read");
    // The builder refers to the two BIGNUMs until this call copies them out, so they must stay
    // alive up to here.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return Error::from("the provider's key could not be read");
    // Takes ownership at once, so the key is also freed when the length check below refuses it.
    Key key(made);
    // Shorter RSA keys can be factored; a provider still using one is not to be trusted with accounts.
    if (EVP_PKEY_get_bits(key.get()) < 2048)
        return Error::from("the provider's key is shorter than 2048 bits");
    return key;
}

// The key of the set that the token names: by "kid", or the set's only RSA signing key when it names none.
Result<Json> signing_key(Json const& jwks, std::string const& kid, std::string const& alg)
{
    // A set that is not an object yields end(), so it gets the same error as one without a "keys"
    // member.
    auto const keys = jwks.is_object() ? jwks.find("keys") : jwks.end();
    if (keys == jwks.end() || !keys->is_array())
        return Error::from("the provider's key set has no keys");
    std::vector<Json const*> candidates;
    for (auto const& jwk : *keys) {
        if (!jwk.is_object() || text_of(jwk, "kty") != "RSA")
            continue;
        // "use" and "alg" are optional in a JWK, so a key is passed over only when it states a
        // value that does not fit.
        if (auto use = text_of(jwk, "use"); !use.empty() && use != "sig")
            continue;
        if (auto key_alg = text_of(jwk, "alg"); !key_alg.empty() && key_alg != alg)
            continue;
        if (!kid.empty() && text_of(jwk, "kid") != kid)
            continue;
        candidates.push_back(&jwk);
    }
    // Without a kid, the choice must be unambiguous: two fitting RSA keys are refused and one is
    // taken. With a kid, the first key bearing it is used.
    if (candidates.empty() || (kid.empty() && candidates.size() > 1))
        return Error::from("the provider's key set has no key " + (kid.empty() ? std::string("for it") : kid));
    return *candidates.front();
}

Result<void> signature_matches(
    std::string_view signed_part, std::string const& signature, Json const& jwk, EVP_MD const* digest)
{
    auto key = TRY(rsa_public_key(jwk));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1)
        return Error::from("the signature could not be checked");
    // EVP_DigestVerify returns 1 only for a valid signature, 0 for a mismatch and possibly a
    // negative value for other errors. Testing for anything but 1 keeps a negative result from
    // passing as true.
    if (EVP_DigestVerify(context.get(), reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
            reinterpret_cast<unsigned char const*>(signed_part.data()), signed_part.size())
        != 1)
        return Error::from("the signature is not the provider's");
    return {};
}

// Compares the claims with this sign-in. It relies on the caller having verified the signature
// first, since the values prove nothing without it.
Result<void> claims_expected(Json const& claims, IdTokenExpectations const& expected)
{
    if (text_of(claims, "iss") != expected.issuer)
        return Error::from("the token was issued by " + text_of(claims, "iss") + ", not by " + expected.issuer);
    auto const aud = claims.find("aud");
    bool ours = false;
    bool several = false;
    // "aud" may be one string or an array, and our client id has to be in it. An array of two sets
    // several, which makes azp compulsory below; an array of one does not.
    if (aud != claims.end() && aud->is_string()) {
        ours = aud->get<std::string>() == expected.client_id;
    } else if (aud != claims.end() && aud->is_array()) {
        several = aud->size() > 1;
        for (auto const& one : *aud)
            ours = ours || (one.is_string() && one.get<std::string>() == expected.client_id);
    }
    if (!ours)
        return Error::from("the token is meant for another application (aud)");
    // A token for several parties must say that it was handed to us.
    if (auto azp = text_of(claims, "azp"); (several || !azp.empty()) && azp != expected.client_id)
        return Error::from("the token was handed to another application (azp)");
    auto const exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number())
        return Error::from("the token has no expiry (exp)");
    // The leeway allows for clocks that differ. With now 1000 and leeway 60, an exp of 940 is
    // expired and 941 is still good; in the check below, an nbf of 1060 passes and 1061 is too
    // early.
    if (exp->get<double>() <= static_cast<double>(expected.now - expected.leeway))
        return Error::from("the token has expired");
    if (auto nbf = claims.find("nbf"); nbf != claims.end()
        && (!nbf->is_number() || nbf->get<double>() > static_cast<double>(expected.now + expected.leeway)))
        return Error::from("the token is not valid yet (nbf)");
    // The nonce ties the token to the sign-in this server began; without it a token could be replayed.
    if (expected.nonce.empty() || !constant_time_equal(text_of(claims, "nonce"), expected.nonce))
        return Error::from("the token belongs to another sign-in (nonce)");
    if (text_of(claims, "sub").empty())
        return Error::from("the token names no user (sub)");
    return {};
}

} // namespace

Result<Json> verify_id_token(std::string_view token, Json const& jwks, IdTokenExpectations const& expected)
{
    // Needs two separate dots. With a single dot both searches find the same place, and with none
    // both give npos.
    auto first_dot = token.find('.');
    auto last_dot = token.rfind('.');
    if (first_dot == std::string_view::npos || first_dot == last_dot)
        return Error::from("The ID token is malformed");
    auto header = Json::parse(TRY(base64url_decode(token.substr(0, first_dot))), nullptr, false);
    if (!header.is_object())
        return Error::from("The ID token's header is not an object");
    auto alg = text_of(header, "alg");
    // Only the provider's public-key signatures: "none" or a shared-secret algorithm must never pass.
    auto const* digest = digest_of(alg);
    if (!digest)
        return Error::from("The ID token is signed with " + (alg.empty() ? std::string("no algorithm") : alg)
            + ", not RS256, RS384 or RS512");
    auto jwk = signing_key(jwks, text_of(header, "kid"), alg);
    if (jwk.is_error())
        return Error::from("The ID token's key is unknown: " + jwk.error().message + " (no key)");
    // The signature covers the encoded text up to the last dot, including the dot between header
    // and claims, so that text is passed on as received and not rebuilt from decoded parts.
    auto signature = TRY(base64url_decode(token.substr(last_dot + 1)));
    if (auto checked = signature_matches(token.substr(0, last_dot), signature, jwk.value(), digest); checked.is_error())
        return Error::from("The ID token's signature is refused: " + checked.error().message);
    // Takes the text between the dots: in "aa.bbbb.cc" they are at 2 and 7, so 7 - 2 - 1 gives the
    // four characters.
    auto claims
        = Json::parse(TRY(base64url_decode(token.substr(first_dot + 1, last_dot - first_dot - 1))), nullptr, false);
    if (!claims.is_object())
        return Error::from("The ID token's claims are not an object");
    if (auto checked = claims_expected(claims, expected); checked.is_error())
        return Error::from("The ID token is refused: " + checked.error().message);
    return claims;
}

} // namespace quorvel::server
