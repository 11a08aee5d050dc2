#include "core/oidc_client.h"

#include "core/crypto.h"
#include "core/id_token.h"
#include "core/outgoing_http.h"

namespace quorvel::server {

namespace {

std::string text_of(Json const& object, char const* name)
{
    auto found = object.is_object() ? object.find(name) : object.end();
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

bool has_text(Json const& object, char const* name)
{
    return !text_of(object, name).empty();
}

// email_verified as providers write it: a boolean, or (some) the text "true". None when absent.
std::optional<bool> verified_flag(Json const& claims)
{
    auto found = claims.find("email_verified");
    if (found == claims.end())
        return std::nullopt;
    return found->is_boolean() ? found->get<bool>() : found->is_string() && found->get<std::string>() == "true";
}

Result<Json> json_from(std::string const& url, std::string const& bearer = {})
{
    auto answer = TRY(http_get(url, bearer));
    if (answer.status != 200)
        return Error::from(url + " answered HTTP " + std::to_string(answer.status));
    auto document = Json::parse(answer.body, nullptr, false);
    if (!document.is_object())
        return Error::from(url + " did not answer a JSON object");
    return document;
}

Result<Json> user_info(std::string const& endpoint, std::string const& access_token)
{
    if (endpoint.empty())
        return Error::from("the provider names no UserInfo endpoint");
    if (access_token.empty())
        return Error::from("the provider gave no access token for it");
    return json_from(endpoint, access_token);
}

} // namespace

OidcClient::OidcClient(OidcSettings settings)
    : m_settings(std::move(settings))
{
}

Result<OidcClient::Endpoints> OidcClient::endpoints()
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_endpoints)
            return *m_endpoints;
    }
    auto const where = m_settings.issuer + "/.well-known/openid-configuration";
    auto document = TRY(json_from(where));
    // A document that names another issuer is not this provider's.
    if (text_of(document, "issuer") != m_settings.issuer)
        return Error::from(
            where + " names the issuer \"" + text_of(document, "issuer") + "\", not " + m_settings.issuer);
    Endpoints found{ text_of(document, "authorization_endpoint"), text_of(document, "token_endpoint"),
        text_of(document, "jwks_uri"), text_of(document, "userinfo_endpoint") };
    if (found.authorization.empty() || found.token.empty() || found.jwks.empty())
        return Error::from(where + " lacks authorization_endpoint, token_endpoint or jwks_uri");
    // Basic authentication is the standard's default; some providers take the secret in the form only.
    if (auto methods = document.find("token_endpoint_auth_methods_supported");
        methods != document.end() && methods->is_array()) {
        bool basic = false;
        for (auto const& method : *methods)
            basic = basic || (method.is_string() && method.get<std::string>() == "client_secret_basic");
        found.basic_authentication = basic;
    }
    std::scoped_lock lock(m_mutex);
    m_endpoints = found;
    return found;
}

Result<Json> OidcClient::key_set(bool fetch_again)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_keys && !fetch_again)
            return *m_keys;
    }
    auto where = TRY(endpoints()).jwks;
    auto keys = TRY(json_from(where));
    std::scoped_lock lock(m_mutex);
    m_keys = keys;
    return keys;
}

Result<std::string> OidcClient::authorization_url(
    std::string const& redirect_uri, std::string const& state, std::string const& nonce, std::string const& verifier)
{
    auto found = TRY(endpoints());
    auto url = found.authorization;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "response_type=code&client_id=" + form_encode(m_settings.client_id)
        + "&redirect_uri=" + form_encode(redirect_uri) + "&scope=" + form_encode("openid email profile")
        + "&state=" + form_encode(state) + "&nonce=" + form_encode(nonce)
        + "&code_challenge=" + base64url_encode(sha256(verifier)) + "&code_challenge_method=S256";
    return url;
}

Result<ProviderIdentity> OidcClient::finish(std::string const& code, std::string const& redirect_uri,
    std::string const& verifier, std::string const& nonce, std::int64_t now)
{
    auto found = TRY(endpoints());
    FormFields form{ { "grant_type", "authorization_code" }, { "code", code }, { "redirect_uri", redirect_uri },
        { "code_verifier", verifier } };
    bool basic = !m_settings.client_secret.empty() && found.basic_authentication;
    if (!basic)
        form.emplace_back("client_id", m_settings.client_id);
    if (!m_settings.client_secret.empty() && !basic)
        form.emplace_back("client_secret", m_settings.client_secret);
    // The standard form-encodes both parts of the basic credentials.
    auto answer = TRY(basic ? http_post_form(
                          found.token, form, form_encode(m_settings.client_id), form_encode(m_settings.client_secret))
                            : http_post_form(found.token, form));
    auto body = Json::parse(answer.body, nullptr, false);
    if (answer.status != 200) {
        // Only the provider's error code: its body is not ours to pass on.
        auto reason = text_of(body, "error");
        return Error::from("The sign-in provider refused the code (HTTP " + std::to_string(answer.status)
            + (reason.empty() ? "" : ", " + reason) + ")");
    }
    auto id_token = text_of(body, "id_token");
    if (id_token.empty())
        return Error::from("The sign-in provider answered without an ID token");

    IdTokenExpectations expected{ m_settings.issuer, m_settings.client_id, nonce, now };
    auto claims = verify_id_token(id_token, TRY(key_set(false)), expected);
    // A key the set we keep does not have: the provider may have rolled its keys since.
    if (claims.is_error() && claims.error().message.ends_with("(no key)"))
        claims = verify_id_token(id_token, TRY(key_set(true)), expected);
    if (claims.is_error())
        return claims.release_error();

    auto const& token = claims.value();
    auto const subject = text_of(token, "sub");
    // Many providers keep the profile at their UserInfo endpoint and put only the user's `sub` in the
    // ID token; what the token lacks is asked for there.
    Json info = Json::object();
    std::string info_missing = ", nor at its UserInfo endpoint";
    if (!has_text(token, "email") || !token.contains("email_verified") || !has_text(token, "name")) {
        auto fetched = user_info(found.userinfo, text_of(body, "access_token"));
        if (fetched.is_ok()) {
            info = fetched.release_value();
            // An answer about someone else (a token swapped on the way) must not name this user.
            if (text_of(info, "sub") != subject)
                return Error::from("The sign-in provider's UserInfo endpoint answered for another user (sub)");
        } else {
            info_missing = ", and UserInfo could not tell: " + fetched.error().message;
        }
    }
    // The address and the word that it is verified come from the same place, so the word is about it.
    bool const token_tells = has_text(token, "email") && token.contains("email_verified");
    auto const& mail_claims = token_tells || !has_text(info, "email") ? token : info;
    auto from_either
        = [&](char const* name) { return has_text(token, name) ? text_of(token, name) : text_of(info, name); };
    ProviderIdentity identity{ m_settings.issuer, subject, text_of(mail_claims, "email"), from_either("name"),
        from_either("picture") };
    if (identity.email.empty())
        return Error::from("The sign-in provider gave no e-mail address (not in the ID token" + info_missing
            + "): ask it for the \"email\" scope");
    // An address signs in to its account: one the provider has not checked could be anyone's.
    auto verified = verified_flag(mail_claims);
    if (!verified)
        return Error::from("The sign-in provider did not say that it has verified the address " + identity.email
            + " (no email_verified claim in the ID token" + info_missing + "); only a verified address signs in");
    if (!*verified)
        return Error::from("The sign-in provider has not verified the address " + identity.email);
    if (identity.full_name.empty())
        identity.full_name = identity.email.substr(0, identity.email.find('@'));
    return identity;
}

} // namespace quorvel::server
