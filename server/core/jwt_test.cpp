/*
 * Checks the base64url codec and the HS256 tokens of sign_jwt and verify_jwt against fixed values,
 * altered tokens and malformed input. Time is passed to verify_jwt as an argument, so the limits
 * can be tested to the second with small numbers such as 1000 and 2000. The tables follow the
 * order of checks in verify_jwt: shape, header, signature, payload, exp, nbf. A row must get past
 * the earlier checks to reach the one it names.
 */
#include "core/crypto.h"
#include "core/jwt.h"

#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

constexpr std::string_view secret = "a-test-secret-that-is-long-enough-for-hs256";

// Lengths 0 to 4 cover the three remainders modulo 3, which decide how many characters the last
// group has without padding.
TEST(Base64Url, RoundTripsEveryRemainderLength)
{
    // The last string gives its length because it holds a zero byte. Built from the literal alone
    // it would end after two bytes.
    for (std::string const& bytes : { std::string(), std::string("f"), std::string("fo"), std::string("foo"),
             std::string("\xff\xfe\x00\x01", 4) }) {
        auto decoded = base64url_decode(base64url_encode(bytes));
        ASSERT_TRUE(decoded.is_ok()) << bytes;
        EXPECT_EQ(decoded.value(), bytes);
    }
    // The bits of FB FF split into 62, 63 and 60, which are "-", "_" and "8". Standard base64
    // would give "+" and "/" for the first two, so this pins the URL alphabet and the missing
    // padding.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_TRUE(base64url_decode("a$b").is_error());
    // Five characters leave one over after a group of four. One character carries 6 bits, too few
    // for a byte, so no input encodes to that length.
    EXPECT_TRUE(base64url_decode("abcde").is_error());
}

// The hash is taken over the verifier's text as it stands, not over its decoded bytes. The 32 raw
// bytes of the digest then become 43 characters.
TEST(Pkce, ChallengeOfTheStandardsExampleVerifier)
{
    // The verifier and challenge pair published with the PKCE standard (RFC 7636, appendix B).
    EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Jwt, SignedTokenVerifiesWithItsClaims)
{
    auto token = sign_jwt(Json{ { "sub", "u1" }, { "exp", 2000 } }, secret);
    auto claims = verify_jwt(token, secret, 1000);
    ASSERT_TRUE(claims.is_ok()) << claims.error().message;
    EXPECT_EQ(claims.value()["sub"], "u1");
}

// Pins both edges. The token is refused once now reaches exp, so 1999 passes and 2000 doesn't for
// an exp of 2000. It is accepted from nbf on, so 1499 fails and 1500 passes.
TEST(Jwt, ExpiryIsRequiredAndNotBeforeIsHonoured)
{
    struct Case {
        char const* name;
        Json claims;
        std::int64_t now;
        char const* refusal; // nullptr: accepted
    } const cases[] = {
        { "no exp", Json{ { "sub", "u1" } }, 1000, "no expiry" },
        { "exp null", Json{ { "sub", "u1" }, { "exp", nullptr } }, 1000, "no expiry" },
        { "second before exp", Json{ { "exp", 2000 } }, 1999, nullptr },
        { "at exp", Json{ { "exp", 2000 } }, 2000, "expired" },
        { "before nbf", Json{ { "exp", 2000 }, { "nbf", 1500 } }, 1499, "not valid yet" },
        { "at nbf", Json{ { "exp", 2000 }, { "nbf", 1500 } }, 1500, nullptr },
    };
    for (auto const& test : cases) {
        auto claims = verify_jwt(sign_jwt(test.claims, secret), secret, test.now);
        if (!test.refusal) {
            EXPECT_TRUE(claims.is_ok()) << test.name << ": " << claims.error().message;
            // An accepted row is finished here, because the assertions below require an error.
            continue;
        }
        ASSERT_TRUE(claims.is_error()) << test.name;
        EXPECT_NE(claims.error().message.find(test.refusal), std::string::npos)
            << test.name << ": " << claims.error().message;
    }
}

// Starts from one good token and changes a single input per row: the secret, the clock or a part
// of the token.
TEST(Jwt, RefusesForgedExpiredAndMalformedTokens)
{
    auto token = sign_jwt(Json{ { "sub", "u1" }, { "role", "authenticated" }, { "exp", 2000 } }, secret);
    auto dot = token.find('.');
    // New claims between the old header and the old signature. The signature covers the first two
    // parts, so it no longer matches.
    auto forged_claims = token.substr(0, dot + 1)
        + base64url_encode(R"({"sub":"u2","role":"authenticated","exp":2000})") + token.substr(token.rfind('.'));
    // The middle piece starts at the first dot and stops before the last one, so this is the new
    // header, the old payload and an empty signature. The header is checked before the signature,
    // which is why the signing method is the expected refusal.
    auto unsigned_header
        = base64url_encode(R"({"alg":"none","typ":"JWT"})") + token.substr(dot, token.rfind('.') - dot) + ".";

    // In the "bad base64" row the shape is right, with two dots, and the decoder's own error is
    // passed on by TRY.
    struct Case {
        char const* name;
        std::string token;
        std::string_view secret;
        std::int64_t now;
        char const* message;
    } const cases[] = {
        { "other secret", token, "another-secret-that-is-long-enough-too", 1000, "signature is invalid" },
        { "claims changed", forged_claims, secret, 1000, "signature is invalid" },
        { "alg none", unsigned_header, secret, 1000, "unexpected signing method" },
        { "at expiry", token, secret, 2000, "expired" },
        { "no dots", "abc", secret, 1000, "malformed" },
        { "one dot", "abc.def", secret, 1000, "malformed" },
        { "bad base64", "a$.b.c", secret, 1000, "base64" },
    };
    for (auto const& test : cases) {
        auto claims = verify_jwt(test.token, test.secret, test.now);
        ASSERT_TRUE(claims.is_error()) << test.name;
        EXPECT_NE(claims.error().message.find(test.message), std::string::npos)
            << test.name << ": " << claims.error().message;
    }
}

// Whatever a caller puts in a token, the answer is a refusal, never an exception (which the
// routes would turn into a 500).
TEST(Jwt, RefusesMalformedHeadersAndPayloadsWithoutThrowing)
{
    // Signs any text, JSON or not, with the right secret. sign_jwt can't do this, as it writes its
    // own header and dumps a Json value. Without a valid signature the payload rows would stop at
    // the signature check and never reach the parser.
    auto signed_with = [](std::string const& header, std::string const& payload) {
        auto input = base64url_encode(header) + "." + base64url_encode(payload);
        return input + "." + base64url_encode(hmac_sha256(secret, input));
    };
    // Good at the time 1000 used below, so a header row can fail only because of its header.
    std::string const claims = R"({"sub":"u1","exp":2000})";
    // The alg rows hold each other JSON type. Reading one of them as a string without a type check
    // would throw, and "HS256" inside an array or object must not count as the algorithm.
    struct Case {
        char const* name;
        std::string token;
        char const* message;
    } const cases[] = {
        { "alg null", signed_with(R"({"alg":null})", claims), "unexpected signing method" },
        { "alg number", signed_with(R"({"alg":256})", claims), "unexpected signing method" },
        { "alg true", signed_with(R"({"alg":true})", claims), "unexpected signing method" },
        { "alg array", signed_with(R"({"alg":["HS256"]})", claims), "unexpected signing method" },
        { "alg object", signed_with(R"({"alg":{"name":"HS256"}})", claims), "unexpected signing method" },
        { "alg missing", signed_with(R"({"typ":"JWT"})", claims), "unexpected signing method" },
        { "header an array", signed_with(R"(["HS256"])", claims), "unexpected signing method" },
        { "header a string", signed_with(R"("HS256")", claims), "unexpected signing method" },
        { "header not JSON", signed_with("{alg:HS256", claims), "unexpected signing method" },
        { "payload an array", signed_with(R"({"alg":"HS256"})", "[1,2]"), "not an object" },
        { "payload null", signed_with(R"({"alg":"HS256"})", "null"), "not an object" },
        { "payload not JSON", signed_with(R"({"alg":"HS256"})", "{sub"), "not an object" },
        { "exp a text", signed_with(R"({"alg":"HS256"})", R"({"exp":"later"})"), "no expiry" },
        { "nbf a text", signed_with(R"({"alg":"HS256"})", R"({"exp":2000,"nbf":"soon"})"), "not valid yet" },
        { "empty parts", "..", "" },
        { "bad base64 payload", base64url_encode(R"({"alg":"HS256"})") + ".%%.x", "" },
        { "bad base64 signature", base64url_encode(R"({"alg":"HS256"})") + ".e30.!!", "" },
    };
    for (auto const& test : cases) {
        // Declared outside because the macro below wraps the assignment in a block of its own. It
        // starts as an error since a Result needs some state; a throw would leave that text in
        // place.
        Result<Json> claims_read = Error::from("not run");
        EXPECT_NO_THROW(claims_read = verify_jwt(test.token, secret, 1000)) << test.name;
        ASSERT_TRUE(claims_read.is_error()) << test.name;
        EXPECT_NE(claims_read.error().message.find(test.message), std::string::npos)
            << test.name << ": " << claims_read.error().message;
    }
}

} // namespace
} // namespace quorvel::server
