/*
 * Generates RSA keys, builds signed ID tokens from them and checks what verify_id_token accepts
 * and which refusal text it gives otherwise. The suite makes its keys once, before the first test,
 * and the helpers turn them into JSON Web Keys and RS256 tokens. A test starts from a claim set
 * that passes, changes one thing and hands the signed result over with a key set and the shared
 * expectations. The clock is a fixed number, so results don't depend on when the tests run.
 */
#include "core/crypto.h"
#include "core/id_token.h"
#include "core/jwt.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace quorvel::server {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The caller owns the key through the unique_ptr, whose deleter is OpenSSL's own free function.
// Bits below 2048 are allowed on purpose: the suite needs one key that is too short.
Key rsa_key(unsigned bits = 2048)
{
    return Key(EVP_RSA_gen(bits), EVP_PKEY_free);
}

// One RSA parameter in the form a JSON Web Key wants: the unsigned big-endian bytes, without
// leading zeros, in base64url.
std::string big_number(EVP_PKEY* key, char const* name)
{
    // Starting from null makes EVP_PKEY_get_bn_param allocate the number, so it must be freed
    // below. A pointer that isn't null would be taken as an existing BIGNUM to fill.
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    // The string needs its full size first, because BN_bn2bin writes straight into its buffer. A
    // 2048-bit modulus takes 256 bytes.
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return base64url_encode(bytes);
}

// Only the public parts, n and e, go in. The kid is what a token's header must name to pick this
// key out of a set.
Json jwk_of(EVP_PKEY* key, std::string const& kid)
{
    return Json{ { "kty", "RSA" }, { "use", "sig" }, { "alg", "RS256" }, { "kid", kid },
        { "n", big_number(key, OSSL_PKEY_PARAM_RSA_N) }, { "e", big_number(key, OSSL_PKEY_PARAM_RSA_E) } };
}

// Makes a compact token: header and claims are encoded and joined by a dot, that exact text is
// signed, and the signature becomes the third part. The header is taken as given, so a test can
// leave out the kid or name an unknown one.
std::string rs256(EVP_PKEY* key, Json const& header, Json const& claims)
{
    auto input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    std::size_t length = 0;
    // The first call has no output buffer and only reports the largest signature size. The second
    // one signs, and sets length to the bytes really written, hence the resize after it.
    EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<unsigned char const*>(input.data()), input.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
        reinterpret_cast<unsigned char const*>(input.data()), input.size());
    signature.resize(length);
    return input + "." + base64url_encode(signature);
}

// Every time in these tests is an offset from this value, in seconds.
constexpr std::int64_t now = 1'800'000'000;

// Holds the keys as raw static pointers so that all tests share them, since generating RSA keys is
// slow. They are valid only between SetUpTestSuite and TearDownTestSuite.
class IdToken : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // release() gives up the unique_ptr's ownership, so the matching EVP_PKEY_free in
        // TearDownTestSuite is what frees the key.
        provider_key = rsa_key().release();
        stranger_key = rsa_key().release();
        weak_key = rsa_key(1024).release();
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(provider_key);
        EVP_PKEY_free(stranger_key);
        EVP_PKEY_free(weak_key);
    }

    // A claim set that meets every expectation: issuer, audience and nonce equal those in
    // `expected`, and the expiry is an hour ahead. Each call returns a fresh object, so a test may
    // change its own.
    static Json claims()
    {
        return Json{ { "iss", "https://id.example.com" }, { "aud", "quorvel" }, { "sub", "248289761001" },
            { "email", "ada@example.com" }, { "nonce", "n-0S6_WzA2Mj" }, { "iat", now - 10 }, { "exp", now + 3600 } };
    }
    // The default kid is the one key_set() publishes. Passing another, such as "k2", gives a well
    // signed token whose key can't be found.
    static Json header(char const* kid = "k1") { return Json{ { "alg", "RS256" }, { "typ", "JWT" }, { "kid", kid } }; }
    static Json key_set() { return Json{ { "keys", Json::array({ jwk_of(provider_key, "k1") }) } }; }

    static inline EVP_PKEY* provider_key = nullptr;
    static inline EVP_PKEY* stranger_key = nullptr;
    static inline EVP_PKEY* weak_key = nullptr;
};

// The leeway isn't given, so it keeps its default of 60 seconds, on which the time cases below
// depend.
IdTokenExpectations const expected{ "https://id.example.com", "quorvel", "n-0S6_WzA2Mj", now };

TEST_F(IdToken, TheProvidersTokenForThisSignInIsTaken)
{
    auto accepted = verify_id_token(rs256(provider_key, header(), claims()), key_set(), expected);
    ASSERT_TRUE(accepted.is_ok()) << accepted.error().message;
    EXPECT_EQ(accepted.value()["email"], "ada@example.com");

    // An audience list that names us, handed to us; a token that names no key, from a set of one.
    auto listed = claims();
    listed["aud"] = Json::array({ "quorvel", "other" });
    listed["azp"] = "quorvel";
    EXPECT_TRUE(verify_id_token(rs256(provider_key, header(), listed), key_set(), expected).is_ok());
    EXPECT_TRUE(
        verify_id_token(rs256(provider_key, Json{ { "alg", "RS256" } }, claims()), key_set(), expected).is_ok());
}

TEST_F(IdToken, EveryCheckRefusesWhatItGuardsAgainst)
{
    // Signs nothing itself: it returns the good claims with one of them replaced. A null value
    // removes the claim, so the "no nonce" row tests a missing nonce and not one that is null.
    auto with = [](char const* name, Json value) {
        auto changed = claims();
        if (value.is_null())
            changed.erase(name);
        else
            changed[name] = std::move(value);
        return changed;
    };
    // Keeps the header and signature of a good token and swaps the payload between them. Both
    // pieces keep their dot, so the token still has three parts and fails at the signature, not as
    // malformed.
    auto forged = rs256(provider_key, header(), claims());
    auto dot = forged.find('.');
    forged = forged.substr(0, dot + 1) + base64url_encode(with("email", "eve@example.com").dump())
        + forged.substr(forged.rfind('.'));
    // The short key is published under the same kid the token names, so the lookup succeeds and
    // the refusal has to come from the key's size.
    Json weak_set{ { "keys", Json::array({ jwk_of(weak_key, "k1") }) } };

    // Each row breaks one thing and names a piece of the refusal it expects. The times stand
    // outside the leeway: an exp of now - 61 is one second past the 60 allowed, and an nbf of now
    // + 120 is 60 seconds too early.
    struct Case {
        char const* name;
        std::string token;
        Json jwks;
        char const* refusal;
    } const cases[] = {
        { "wrong aud", rs256(provider_key, header(), with("aud", "another-app")), key_set(), "(aud)" },
        { "aud list without us", rs256(provider_key, header(), with("aud", Json::array({ "a", "b" }))), key_set(),
            "(aud)" },
        { "aud list handed to another",
            rs256(provider_key, header(),
                [&] {
                    // Our client id is in the list, so the aud check alone would pass. The azp
                    // names the other party, and that is what must be refused.
                    auto c = with("aud", Json::array({ "quorvel", "b" }));
                    c["azp"] = "b";
                    return c;
                }()),
            key_set(), "(azp)" },
        { "wrong iss", rs256(provider_key, header(), with("iss", "https://evil.example.com")), key_set(),
            "issued by https://evil.example.com" },
        { "wrong nonce", rs256(provider_key, header(), with("nonce", "replayed")), key_set(), "(nonce)" },
        { "no nonce", rs256(provider_key, header(), with("nonce", nullptr)), key_set(), "(nonce)" },
        { "expired beyond leeway", rs256(provider_key, header(), with("exp", now - 61)), key_set(), "expired" },
        { "no exp", rs256(provider_key, header(), with("exp", nullptr)), key_set(), "no expiry" },
        { "nbf in the future", rs256(provider_key, header(), with("nbf", now + 120)), key_set(), "(nbf)" },
        { "no sub", rs256(provider_key, header(), with("sub", nullptr)), key_set(), "(sub)" },
        { "signed by a stranger", rs256(stranger_key, header(), claims()), key_set(), "signature is refused" },
        { "claims changed after signing", forged, key_set(), "signature is refused" },
        { "unknown kid", rs256(provider_key, header("k2"), claims()), key_set(), "(no key)" },
        { "empty key set", rs256(provider_key, header(), claims()), Json{ { "keys", Json::array() } }, "(no key)" },
        { "short key", rs256(weak_key, header(), claims()), weak_set, "shorter than 2048 bits" },
        // With the shared secret taken as the "public key", HS256 would let anyone who has it sign.
        { "HS256", sign_jwt(claims(), "any-secret-at-all-long-enough-0123456789"), key_set(), "not RS256" },
        { "alg none", base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims().dump()) + ".", key_set(),
            "not RS256" },
        { "malformed", "abc", key_set(), "malformed" },
    };
    for (auto const& test : cases) {
        auto refused = verify_id_token(test.token, test.jwks, expected);
        ASSERT_TRUE(refused.is_error()) << test.name;
        // Checking the text as well as the error shows that the intended check refused the token,
        // and not another one that happened to fail first.
        EXPECT_NE(refused.error().message.find(test.refusal), std::string::npos)
            << test.name << ": " << refused.error().message;
    }
}

// Both limits are off by 30 seconds, half of the leeway: expired 30 seconds ago and valid only in
// 30 seconds. The table above holds the cases that go beyond it.
TEST_F(IdToken, ClockSkewWithinTheLeewayIsForgiven)
{
    auto skewed = claims();
    skewed["exp"] = now - 30;
    skewed["nbf"] = now + 30;
    EXPECT_TRUE(verify_id_token(rs256(provider_key, header(), skewed), key_set(), expected).is_ok());
}

} // namespace
} // namespace quorvel::server
