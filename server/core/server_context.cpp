/*
 * Holds what the request handlers share and decides for whom a request acts. session_json signs
 * access tokens with the install's secret; they come back through caller_from_token or
 * data_caller, which verify the token first and then ask the store whether its session still
 * lives. allow_attempt and redirect_allowed guard the sign-in, one by counting tries in the store,
 * the other by limiting where a redirect may lead. Tokens are issued and checked by the store's
 * clock, so both sides agree on the time.
 */
#include "core/server_context.h"

#include "base/loopback.h"
#include "core/crypto.h"
#include "core/development_secret.h"
#include "core/http_support.h"
#include "core/jwt.h"
#include "core/oidc_client.h"
#include "core/sign_in_limits.h"

namespace quorvel::server {

namespace {

// Host part of an absolute http(s) URL, or empty when it has none or carries user information.
std::string url_host(std::string const& url, bool& secure)
{
    // The scheme is cut off first and noted in `secure`; with any other scheme `secure` keeps the
    // caller's value. What remains of `localhost:3000/back` gives `localhost`.
    std::string_view rest = url;
    if (rest.starts_with("http://")) {
        secure = false;
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        secure = true;
        rest.remove_prefix(8);
    } else {
        return {};
    }
    // Browsers read a backslash in an http URL as a slash, so the host part ends there as well.
    auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (authority.find('@') != std::string_view::npos)
        return {};
    // An IPv6 address has colons of its own: `[::1]:3000` must give `[::1]`, while a cut at the
    // first colon would leave just `[`. Without a closing bracket there is no host.
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        return close == std::string_view::npos ? std::string{} : std::string(authority.substr(0, close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

} // namespace

std::string anon_key_for(std::string const& secret)
{
    // Fixed claims give the same key for the same secret, 208 characters long like the hosted service's.
    Json claims{ { "iss", "quorvel-server" }, { "ref", "local-stand-in" }, { "role", "anon" }, { "iat", 1765670400 },
        { "exp", 2081030400 } };
    return sign_jwt(claims, secret);
}

// The keys are derived from m_settings, because `settings` has been moved from by then. Members
// are initialised in the order of their declaration, so m_settings must be declared before both
// keys. A shared server gets no build key, which turns off the first check in is_anon_key.
ServerContext::ServerContext(ServerSettings settings, AccountStore& store, RewriteEngine& engine)
    : m_settings(std::move(settings))
    , m_store(store)
    , m_engine(engine)
    , m_anon_key(anon_key_for(m_settings.jwt_secret))
    , m_build_anon_key(m_settings.shared ? std::string{} : anon_key_for(std::string(development_jwt_secret)))
{
    // Without OIDC settings the pointer stays null, so its users must check it.
    if (m_settings.oidc)
        m_oidc = std::make_unique<OidcClient>(*m_settings.oidc);
}

// Defined here because deleting the OidcClient needs its complete type, which this file includes.
ServerContext::~ServerContext() = default;

Outcome<Done> ServerContext::allow_attempt(std::string const& bucket, std::int64_t limit, std::string const& refusal)
{
    // The store gets a hash of fixed length instead of the bucket's text. If counting fails, the
    // store's refusal is passed on and the attempt is not allowed.
    auto count = TRY(m_store.count_attempt(sha256_hex(bucket), limit_window_seconds));
    // The limit itself still passes: with a limit of 5, a count of 5 is allowed and 6 is refused.
    if (count > limit)
        return Refusal{ 429, "over_request_rate_limit", refusal };
    return Done{};
}

bool ServerContext::is_anon_key(std::string const& key) const
{
    // A local server signs with its install's own secret, while the app's page sends the key its
    // build carries: public, and the anonymous role it names owns nothing.
    if (!m_build_anon_key.empty() && constant_time_equal(key, m_build_anon_key))
        return true;
    // Any valid token of the anonymous role counts, not only the exact text of m_anon_key. One
    // that fails to verify, for instance because it has expired, does not.
    auto claims = verify_jwt(key, m_settings.jwt_secret, m_store.now());
    return claims.is_ok() && claims.value().value("role", "") == "anon";
}

bool ServerContext::redirect_allowed(std::string const& url) const
{
    bool secure = false;
    // The host is empty for schemes other than http and https and for URLs with user information,
    // so those are refused before any prefix is compared.
    auto host = url_host(url, secure);
    if (host.empty())
        return false;
    // Loopback addresses are where desktop sign-ins come back; only this machine can listen there.
    if (!secure && is_loopback_host(host))
        return true;
    // A match must end where a part of the URL ends. A prefix ending in `app.test` accepts a URL
    // that goes on with `/done`, but not one that goes on with `er`, which names another host. A
    // prefix ending in `/` is its own boundary. An empty prefix is skipped, as it would match
    // every URL. The size is compared before the next character is read.
    auto starts_with_prefix = [&](std::string const& prefix) {
        return !prefix.empty() && url.starts_with(prefix)
            && (url.size() == prefix.size() || prefix.ends_with("/")
                || std::string_view("/?#").find(url[prefix.size()]) != std::string_view::npos);
    };
    if (starts_with_prefix(m_settings.public_url))
        return true;
    for (auto const& prefix : m_settings.allowed_redirects) {
        if (starts_with_prefix(prefix))
            return true;
    }
    return false;
}

Json ServerContext::user_json(User const& user) const
{
    // One time fills the creation, confirmation and update fields alike, so `updated_at` does not
    // move when a profile changes.
    auto created = rfc3339(user.created_at);
    return Json{
        { "id", user.id },
        { "aud", "authenticated" },
        { "role", "authenticated" },
        { "email", user.email },
        { "email_confirmed_at", created },
        { "phone", "" },
        { "confirmed_at", created },
        { "app_metadata", { { "provider", user.provider }, { "providers", Json::array({ user.provider }) } } },
        { "user_metadata",
            { { "email", user.email }, { "full_name", user.full_name }, { "name", user.full_name },
                { "avatar_url", user.avatar_url } } },
        { "identities", Json::array() },
        { "created_at", created },
        { "updated_at", created },
        { "is_anonymous", false },
    };
}

Json ServerContext::session_json(IssuedSession const& session) const
{
    // Read once, so that `iat`, `exp` and `expires_at` agree: at 1000 with a lifetime of 3600,
    // both the claim and the answer say 4600.
    auto now = m_store.now();
    auto expires_at = now + m_settings.access_token_lifetime;
    // caller_from_token reads `role`, `sub` and `session_id` back, so renaming one of them here
    // would lock out signed-in users.
    Json claims{
        { "iss", m_settings.public_url + "/auth/v1" },
        { "sub", session.user.id },
        { "aud", "authenticated" },
        { "exp", expires_at },
        { "iat", now },
        { "email", session.user.email },
        { "phone", "" },
        { "app_metadata",
            { { "provider", session.user.provider }, { "providers", Json::array({ session.user.provider }) } } },
        { "user_metadata", { { "full_name", session.user.full_name }, { "avatar_url", session.user.avatar_url } } },
        { "role", "authenticated" },
        { "aal", "aal1" },
        { "session_id", session.session_id },
        { "is_anonymous", false },
    };
    return Json{
        { "access_token", sign_jwt(claims, m_settings.jwt_secret) },
        { "token_type", "bearer" },
        { "expires_in", m_settings.access_token_lifetime },
        { "expires_at", expires_at },
        { "refresh_token", session.refresh_token },
        { "user", user_json(session.user) },
    };
}

// Goes from cheap to costly: the signature and expiry, then the claims, and only then the store. A
// refusal at any step ends it.
Outcome<Caller> ServerContext::caller_from_token(
    std::string const& access_token, std::optional<std::string> const& refresh_token)
{
    auto claims = verify_jwt(access_token, m_settings.jwt_secret, m_store.now());
    if (claims.is_error())
        return Refusal{ 403, "bad_jwt", claims.error().message };
    auto const& values = claims.value();
    // The anonymous key is signed with the same secret and verifies too, so the role has to be
    // checked. `sub` must be known to be a string, because get<std::string>() throws on other
    // types.
    if (values.value("role", "") != "authenticated" || !values.contains("sub") || !values["sub"].is_string())
        return Refusal{ 403, "bad_jwt", "invalid JWT: the token is not a signed-in user's" };
    auto session_id = values.value("session_id", "");
    // The session and the user are looked up together, so the store can tell whether they belong
    // to each other. A missing session id arrives as empty text.
    auto user = TRY(m_store.user_of_session(session_id, values["sub"].get<std::string>(), refresh_token));
    return Caller{ std::move(user), session_id };
}

// Has three outcomes: a refusal, success without a caller for the anonymous role, and success with
// the signed-in caller.
Outcome<std::optional<Caller>> ServerContext::data_caller(std::string const& access_token)
{
    // The anonymous role owns no rows, but may ask; the page sends its build's key as the bearer.
    if (is_anon_key(access_token))
        return std::optional<Caller>{};
    auto claims = verify_jwt(access_token, m_settings.jwt_secret, m_store.now());
    if (claims.is_error()) {
        // An expiry is recognised by the word `expired` in the message from verify_jwt. Rewording
        // that message would turn PGRST303 into PGRST301 for clients that wait for it to refresh.
        bool expired = claims.error().message.find("expired") != std::string::npos;
        return Refusal{ 401, expired ? "PGRST303" : "PGRST301", expired ? "JWT expired" : claims.error().message };
    }
    // The anonymous role owns no rows, but may ask.
    if (claims.value().value("role", "") == "anon")
        return std::optional<Caller>{};
    // A signed token outlives its session; a logout must end access at once, on every server.
    auto caller = caller_from_token(access_token);
    // Trouble in the store keeps its status, so a 503 stays a 503 and nobody is told to sign in
    // again for it. Lower statuses, such as the 403 of caller_from_token, become the 401 below.
    if (caller.is_error() && caller.error().status >= 500)
        return Refusal{ caller.error().status, "PGRST000", caller.error().message };
    if (caller.is_error())
        return Refusal{ 401, "PGRST301", "JWT session has ended or is not valid: sign in again" };
    return std::optional<Caller>{ caller.release_value() };
}

} // namespace quorvel::server
