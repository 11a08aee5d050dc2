/*
 * Checks the form guard with tables of cases: which cookie and token pairs are accepted, and how
 * one cookie is picked out of a header.
 */
#include "core/form_guard.h"

#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

constexpr std::string_view secret = "a-test-secret-that-is-long-enough-for-hs256";
constexpr std::string_view cookie = "c29tZS1yYW5kb20tY29va2llLXZhbHVl";

// Each refused case changes one thing from the accepted one, except the last. There the token is
// correct for its cookie, so only the 16-character minimum can refuse it.
TEST(FormGuard, APostIsTakenOnlyWithTheTokenOfItsOwnCookie)
{
    auto token = form_token(secret, cookie);
    struct Case {
        char const* name;
        std::string_view secret;
        std::string_view cookie;
        std::string token;
        bool taken;
    } const cases[] = {
        { "own page", secret, cookie, token, true },
        { "no token (a cross-site post)", secret, cookie, "", false },
        { "no cookie (SameSite kept it back)", secret, "", token, false },
        { "another browser's cookie", secret, "YW8ocJdaqo2crv46t6Arvg1gv64bkCO", token, false },
        { "another server's secret", "another-secret-that-is-long-enough-too", cookie, token, false },
        { "token cut short", secret, cookie, token.substr(0, token.size() - 1), false },
        { "planted short cookie", secret, "x", form_token(secret, "x"), false },
    };
    for (auto const& test : cases)
        EXPECT_EQ(form_token_matches(test.secret, test.cookie, test.token), test.taken) << test.name;
}

// The near misses "xquorvel_form" and "quorvel_form_old" would be found by a substring search, so
// they hold the lookup to whole names. A name without '=' counts as absent.
TEST(FormGuard, CookieValueIsFoundAmongOthers)
{
    struct Case {
        char const* header;
        char const* value;
    } const cases[] = {
        { "quorvel_form=abc", "abc" },
        { "theme=dark; quorvel_form=abc; lang=en", "abc" },
        { "theme=dark;quorvel_form=abc", "abc" },
        { "xquorvel_form=abc", "" },
        { "quorvel_form_old=abc", "" },
        { "", "" },
        { "quorvel_form", "" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(cookie_value(test.header, form_cookie_name), test.value) << test.header;
}

} // namespace
} // namespace quorvel::server
