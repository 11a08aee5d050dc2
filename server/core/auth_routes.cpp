/*
 * Serves the auth endpoints that turn a person's sign-in into a session. A server that is not
 * shared offers a local form. Its accepted post signs the user in, creates a one-time code tied to
 * the PKCE challenge and redirects with it. The token route then redeems that code with the
 * verifier, or rotates a refresh token, and answers with session JSON. A mailed link skips the
 * code and gets its session directly in the redirect's fragment. Handlers share the ServerContext
 * by reference, and their checks write the refusal themselves, so a handler must return as soon as
 * one fails.
 */
#include "core/crypto.h"
#include "core/form_guard.h"
#include "core/http_support.h"
#include "core/local_trust.h"
#include "core/server_context.h"
#include "core/sign_in_pages.h"

#include <httplib.h>

namespace quorvel::server {

// The gateway's check in front of the auth and data services: the anonymous role's key in "apikey".
bool api_key_accepted(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    // On false the 401 has already been written, so a caller must return without touching the
    // response again. A missing key and a wrong key get different messages under the same status.
    auto key = request.get_header_value("apikey");
    if (key.empty()) {
        reply_json(response, 401,
            Json{ { "message", "No API key found in request" },
                { "hint", "No `apikey` request header or url param was found." } });
        return false;
    }
    if (!context.is_anon_key(key)) {
        reply_json(
            response, 401, Json{ { "message", "Invalid API key" }, { "hint", "Double check your `anon` API key." } });
        return false;
    }
    return true;
}

namespace {

// Inserts the parameter before any fragment, since text after '#' is not part of the query. For
// example, "/cb?x=1#top" with code "abc" becomes "/cb?x=1&code=abc#top", and "/cb" becomes
// "/cb?code=abc". Only the value is encoded, so the name must already be fit for a URL.
std::string with_query_parameter(std::string const& url, std::string const& name, std::string const& value)
{
    auto fragment_at = url.find('#');
    std::string base = url.substr(0, fragment_at);
    // The npos test is needed here because substr would throw for a start past the end, while the
    // npos count in the line above simply means the whole string.
    std::string fragment = fragment_at == std::string::npos ? "" : url.substr(fragment_at);
    base += base.find('?') == std::string::npos ? '?' : '&';
    return base + name + "=" + url_encode(value) + fragment;
}

// Callers append a fragment of their own, so one already on the address has to go first. An
// address without '#' comes back whole, because substr takes npos as "to the end".
std::string without_fragment(std::string const& url)
{
    return url.substr(0, url.find('#'));
}

// Renders both the first view and the view after a refused entry. The parameters are read by name
// from the request, whether they came in the query or in the posted form, so typed values survive
// a mistake. The hidden fields carry the ticket, redirect and challenge into the post, which
// checks them all again.
std::string sign_in_form(httplib::Request const& request, std::string const& error, std::string const& form_token)
{
    // These values come from the request and land inside double-quoted attributes, so each is
    // escaped here. Without that, a quote in a parameter could end the attribute and add markup.
    auto field = [&](char const* name) { return html_escape(request.get_param_value(name)); };
    std::string body
        = "<p><img src=\"/logo.png\" alt=\"Quorvel\" width=\"48\" height=\"48\"></p>"
          "<p class=\"notice\"><strong>Local development sign-in.</strong> This page stands in for the Google "
          "account chooser on this machine's Quorvel server. No Google account is used and nothing leaves this "
          "computer.</p><h1>Sign in to Quorvel</h1><p>Choose the account to continue with.</p>";
    if (!error.empty())
        body += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    body += "<form method=\"post\" action=\"/auth/v1/authorize\">"
            "<input type=\"hidden\" name=\"csrf_token\" value=\""
        + html_escape(form_token) + "\"><input type=\"hidden\" name=\"local_ticket\" value=\"" + field("local_ticket")
        + "\"><input type=\"hidden\" name=\"redirect_to\" value=\"" + field("redirect_to")
        + "\"><input type=\"hidden\" name=\"code_challenge\" value=\"" + field("code_challenge")
        + "\"><input type=\"hidden\" name=\"code_challenge_method\" value=\"" + field("code_challenge_method")
        + "\"><label for=\"email\">Email</label><input id=\"email\" name=\"email\" type=\"email\" required "
          "autocomplete=\"email\" value=\""
        + field("email")
        + "\"><label for=\"full_name\">Full name</label><input id=\"full_name\" name=\"full_name\" required "
          "autocomplete=\"name\" value=\""
        + field("full_name")
        + "\"><label for=\"avatar_url\">Picture address (optional)</label><input id=\"avatar_url\" "
          "name=\"avatar_url\" type=\"url\" value=\""
        + field("avatar_url") + "\"><button type=\"submit\">Continue</button></form>";
    return html_page("Sign in — Quorvel local server", body);
}

std::string failure_page(std::string const& problem)
{
    return html_page("Sign-in failed", "<h1>Sign-in failed</h1><p>" + html_escape(problem) + "</p>");
}

bool plausible_email(std::string const& email)
{
    auto at = email.find('@');
    return email.size() <= 254 && at != std::string::npos && at > 0 && at == email.rfind('@')
        && email.find('.', at) != std::string::npos && email.back() != '.'
        && email.find_first_of(" \t\r\n<>\"'") == std::string::npos;
}

// Checks the parameters an authorize request and its form share; empty when they are good.
std::string authorize_problem(httplib::Request const& request, ServerContext& context)
{
    // The provider may be left out, but if it is given it must be "google".
    if (request.has_param("provider") && request.get_param_value("provider") != "google")
        return "Unsupported provider: Provider " + request.get_param_value("provider") + " could not be found";
    // Callers show any problem as a page and do not redirect, so an address that fails here is
    // never followed.
    if (!context.redirect_allowed(request.get_param_value("redirect_to")))
        return "The redirect address is not allowed for this server.";
    // Both spellings of S256 are taken; the post handler stores either one as "s256".
    auto method = request.get_param_value("code_challenge_method");
    if (request.get_param_value("code_challenge").empty()
        || (method != "s256" && method != "S256" && method != "plain"))
        return "This server signs in with PKCE only: a code_challenge with method s256 or plain is required.";
    return {};
}

// Answers both grants through one session variable, so success and refusal leave by the same two
// replies at the end. The body is parsed before the grant type is looked at, so a malformed body
// is reported as bad_json whatever the grant.
void handle_token(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    // With exceptions turned off, a parse failure gives a discarded value, which is not an object.
    // It therefore gets the same 400 as valid JSON of another kind, such as an array.
    auto body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        reply_auth_refusal(response, { 400, "bad_json", "Could not parse request body as JSON" });
        return;
    }
    // A field that is absent, null or not a string reads as empty, so the emptiness checks below
    // cover wrong types too.
    auto text = [&](char const* name) {
        return body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : std::string{};
    };
    auto grant = request.get_param_value("grant_type");
    // Starts as the refusal for an unknown grant type; only the two branches below replace it, so
    // any other value falls through to this 400.
    Outcome<IssuedSession> session = Refusal{ 400, "validation_failed", "unsupported_grant_type" };
    if (grant == "pkce") {
        if (text("auth_code").empty() || text("code_verifier").empty()) {
            reply_auth_refusal(response,
                { 400, "validation_failed", "invalid request: both auth code and code verifier should be non-empty" });
            return;
        }
        // The code must be redeemed before a session starts, since redeeming it with its verifier
        // is what tells which user to start one for.
        auto user = context.store().redeem_auth_code(text("auth_code"), text("code_verifier"));
        if (user.is_error()) {
            reply_auth_refusal(response, user.error());
            return;
        }
        session = context.store().start_session(user.value().id);
    } else if (grant == "refresh_token") {
        if (text("refresh_token").empty()) {
            reply_auth_refusal(response, { 400, "validation_failed", "Refresh Token is missing" });
            return;
        }
        session = context.store().rotate_refresh_token(text("refresh_token"));
    }
    if (session.is_error()) {
        reply_auth_refusal(response, session.error());
        return;
    }
    reply_json(response, 200, context.session_json(session.value()));
}

// A missing bearer token is refused here with its own code; a token that is present but not
// accepted keeps the refusal caller_from_token gives.
Outcome<Caller> bearer_caller(httplib::Request const& request, ServerContext& context)
{
    auto token = bearer_token(request);
    if (!token)
        return Refusal{ 401, "no_authorization", "This endpoint requires a valid Bearer token" };
    return context.caller_from_token(*token);
}

} // namespace

// This and the two functions after it only forward. The helpers sit in an unnamed namespace and
// cannot be called from another translation unit, so these give them external linkage.
std::string authorize_request_problem(httplib::Request const& request, ServerContext& context)
{
    return authorize_problem(request, context);
}

std::string sign_in_failure_page(std::string const& problem)
{
    return failure_page(problem);
}

std::string with_query(std::string const& url, std::string const& name, std::string const& value)
{
    return with_query_parameter(url, name, value);
}

namespace {

// The page lets whoever completes it choose any account, so only this install's app may open it:
// it adds a ticket for the sign-in's code challenge to the address it opens. Another account of
// this machine, or a page elsewhere, has no way to make one.
bool opened_by_our_app(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    // The ticket is checked against this request's code_challenge, so one made for another
    // challenge does not open the page. Both handlers run authorize_problem first, which ensures
    // the challenge is not empty. The store's clock supplies the time.
    if (local_ticket_valid(context.settings().install_secret, "sign-in", request.get_param_value("code_challenge"),
            request.get_param_value("local_ticket"), context.store().now()))
        return true;
    reply_html(response, 403,
        failure_page("This sign-in page opens only from Quorvel on this computer. Start the sign-in again from the "
                     "app."));
    return false;
}

// The local page, where whoever is at this machine says who they are.
void add_local_sign_in_page(httplib::Server& server, ServerContext& context)
{
    // Opened by the browser, so, as with the hosted service, no API key: the redirect check guards it.
    server.Get("/auth/v1/authorize", [&](httplib::Request const& request, httplib::Response& response) {
        auto problem = authorize_problem(request, context);
        if (!problem.empty()) {
            reply_html(response, 400, failure_page(problem));
            return;
        }
        if (!opened_by_our_app(request, response, context))
            return;
        // An existing cookie of sufficient length is kept, because replacing it would break the
        // token in a form already open in another tab of the same browser.
        auto cookie = cookie_value(request.get_header_value("Cookie"), form_cookie_name);
        if (cookie.size() < 16) {
            // 24 random bytes become 32 base64url characters, well over the 16 that
            // form_token_matches demands. A shorter cookie must be replaced here, or the form
            // could never be posted successfully.
            cookie = random_token(24);
            // SameSite: a post from another site's page comes without it, and so without a match.
            response.set_header("Set-Cookie",
                std::string(form_cookie_name) + "=" + cookie + "; Path=/auth/v1; HttpOnly; SameSite=Strict");
        }
        // The token has to come from the cookie the browser will hold after this reply, so it is
        // made after any replacement above.
        reply_html(response, 200, sign_in_form(request, {}, form_token(context.settings().jwt_secret, cookie)));
    });

    // The local page's form: stands in for the provider's consent and its callback.
    server.Post("/auth/v1/authorize", [&](httplib::Request const& request, httplib::Response& response) {
        // The hidden fields come back from the browser and may have changed since the page was
        // served, so the post repeats the parameter and ticket checks rather than relying on the
        // GET.
        auto problem = authorize_problem(request, context);
        if (!problem.empty()) {
            reply_html(response, 400, failure_page(problem));
            return;
        }
        if (!opened_by_our_app(request, response, context))
            return;
        auto cookie = cookie_value(request.get_header_value("Cookie"), form_cookie_name);
        auto const& secret = context.settings().jwt_secret;
        // Runs before any entered value is used, so a post without a matching cookie and token
        // cannot create a user or a code.
        if (!form_token_matches(secret, cookie, request.get_param_value("csrf_token"))) {
            reply_html(response, 403,
                failure_page("This sign-in form was not sent from this server's own page. Start the sign-in again "
                             "from Quorvel."));
            return;
        }
        auto const token = form_token(secret, cookie);
        // Binds the token so that each refusal below can show the form again under the same
        // cookie. The lambda hides the function of the same name, hence the fully qualified call
        // inside it.
        auto sign_in_form = [&](httplib::Request const& request, std::string const& error) {
            return ::quorvel::server::sign_in_form(request, error, token);
        };
        auto email = request.get_param_value("email");
        auto full_name = request.get_param_value("full_name");
        auto avatar_url = request.get_param_value("avatar_url");
        if (!plausible_email(email)) {
            reply_html(response, 400, sign_in_form(request, "Enter an e-mail address such as ada@example.com."));
            return;
        }
        // Also true for an empty name, since there is no character to find; a name of only spaces
        // and tabs is refused alike.
        if (full_name.find_first_not_of(" \t") == std::string::npos) {
            reply_html(response, 400, sign_in_form(request, "Enter the name to show in Quorvel."));
            return;
        }
        if (!avatar_url.empty() && !avatar_url.starts_with("https://") && !avatar_url.starts_with("http://")) {
            reply_html(
                response, 400, sign_in_form(request, "The picture address must start with http:// or https://."));
            return;
        }
        auto user = context.store().sign_in_user(email, full_name, avatar_url, "google");
        // A code is created only if the user was stored; otherwise the user's error is carried
        // over, so one check below handles both failures. Any method other than "plain" can only
        // be a spelling of S256 by now, because authorize_problem has refused the rest.
        Outcome<std::string> code = user.is_ok()
            ? context.store().create_auth_code(user.value().id, request.get_param_value("code_challenge"),
                request.get_param_value("code_challenge_method") == "plain" ? "plain" : "s256")
            : Outcome<std::string>(user.error());
        if (code.is_error()) {
            reply_html(response, code.error().status, failure_page(code.error().message));
            return;
        }
        // Only the code travels in the address. The session tokens come from the token route,
        // which also asks for the code_verifier.
        reply_see_other(response, with_query_parameter(request.get_param_value("redirect_to"), "code", code.value()));
    });
}

} // namespace

// The handlers keep a reference to the context, so it must outlive the server they are registered
// on.
void add_auth_routes(httplib::Server& server, ServerContext& context)
{
    // A shared server signs in through its provider instead (add_provider_routes).
    if (!context.settings().shared)
        add_local_sign_in_page(server, context);

    server.Post("/auth/v1/token", [&](httplib::Request const& request, httplib::Response& response) {
        if (api_key_accepted(request, response, context))
            handle_token(request, response, context);
    });

    // Two separate checks: the API key admits the client application, and the bearer token then
    // says which user is asking.
    server.Get("/auth/v1/user", [&](httplib::Request const& request, httplib::Response& response) {
        if (!api_key_accepted(request, response, context))
            return;
        auto caller = bearer_caller(request, context);
        if (caller.is_error()) {
            reply_auth_refusal(response, caller.error());
            return;
        }
        reply_json(response, 200, context.user_json(caller.value().user));
    });

    server.Post("/auth/v1/logout", [&](httplib::Request const& request, httplib::Response& response) {
        if (!api_key_accepted(request, response, context))
            return;
        // A missing scope means "global", but one given with an empty value is refused as
        // unsupported. The check comes before the bearer token is read, so a bad scope gets its
        // 400 even without a valid token.
        auto scope = request.has_param("scope") ? request.get_param_value("scope") : "global";
        if (scope != "global" && scope != "local" && scope != "others") {
            reply_auth_refusal(response, { 400, "validation_failed", "Unsupported logout scope " + scope });
            return;
        }
        auto caller = bearer_caller(request, context);
        if (caller.is_error()) {
            reply_auth_refusal(response, caller.error());
            return;
        }
        // The scope has been narrowed to three values above, so the last branch can only mean
        // "others".
        auto ended = context.store().end_sessions(caller.value().user.id, caller.value().session_id,
            scope == "global"      ? SignOutScope::Global
                : scope == "local" ? SignOutScope::Local
                                   : SignOutScope::Others);
        if (ended.is_error()) {
            reply_auth_refusal(response, ended.error());
            return;
        }
        response.status = 204;
    });

    // The link in a magic-link mail; opened by the browser, so no API key.
    server.Get("/auth/v1/verify", [&](httplib::Request const& request, httplib::Response& response) {
        auto type = request.get_param_value("type");
        auto requested_redirect = request.get_param_value("redirect_to");
        // Reports a failure to the app through the address's fragment when that address is
        // allowed, and otherwise as a page with the refusal's own status. The address comes
        // straight from the link, so it must pass redirect_allowed before it is followed.
        auto fail = [&](Refusal const& refusal) {
            if (context.redirect_allowed(requested_redirect)) {
                reply_see_other(response,
                    without_fragment(requested_redirect) + "#error=access_denied&error_code=" + url_encode(refusal.code)
                        + "&error_description=" + url_encode(refusal.message));
                return;
            }
            reply_html(response, refusal.status, failure_page(refusal.message));
        };
        // Checked before the token is redeemed, so a link with a wrong type is turned away without
        // its token being presented to the store.
        if (type != "magiclink" && type != "email" && type != "signup") {
            fail({ 400, "validation_failed", "Verify requires a verification type" });
            return;
        }
        auto use = context.store().redeem_magic_link(request.get_param_value("token"));
        if (use.is_error()) {
            fail(use.error());
            return;
        }
        auto session = context.store().start_session(use.value().user.id);
        if (session.is_error()) {
            fail(session.error());
            return;
        }
        // The same JSON the token route returns, unpacked here into fragment parameters. Browsers
        // do not send a fragment to the server, so the tokens stay out of the request for the
        // redirect target. The keys read below must keep their string and integer types, or get()
        // throws.
        auto answer = context.session_json(session.value());
        // The address checked when the mail was sent, not whatever the link now says.
        reply_see_other(response,
            without_fragment(use.value().redirect_to) + "#access_token=" + answer["access_token"].get<std::string>()
                + "&refresh_token=" + url_encode(answer["refresh_token"].get<std::string>())
                + "&expires_in=" + std::to_string(answer["expires_in"].get<std::int64_t>()) + "&expires_at="
                + std::to_string(answer["expires_at"].get<std::int64_t>()) + "&token_type=bearer&type=magiclink");
    });
}

} // namespace quorvel::server
