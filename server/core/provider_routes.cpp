/*
 * Signs a browser in through an OpenID Connect provider in two requests that share a stored flow
 * and a cookie. The authorize request is checked, saves fresh secrets under a random state, sets a
 * cookie derived from that state and redirects to the provider. The callback must bring the
 * matching state and cookie; it takes the flow, exchanges the provider's code for an identity and
 * redirects to the app with a code of this server's own. Failures are shown as a page until the
 * flow has been taken, and after that are sent to the app's redirect address.
 */
#include "core/crypto.h"
#include "core/form_guard.h"
#include "core/http_support.h"
#include "core/oidc_client.h"
#include "core/server_context.h"
#include "core/sign_in_limits.h"
#include "core/sign_in_pages.h"

#include <httplib.h>
#include <iostream>

namespace quorvel::server {

namespace {

// Given to the provider both when the sign-in begins and when its code is exchanged. OAuth
// requires the two values to be identical, so both callers build it here.
std::string callback_url(ServerContext& context)
{
    return context.public_url() + "/auth/v1/callback";
}

// Ties a sign-in's state to the browser that began it, so that a callback URL opened anywhere else
// (copied, or handed to another browser) signs no one in. Lax, because the provider sends the
// browser back with a top-level navigation from its own site.
constexpr std::string_view state_cookie_name = "quorvel_sign_in";

// The cookie carries this digest instead of the state itself; the callback recomputes it from the
// state in its query and compares the two.
std::string state_digest(std::string const& state)
{
    return base64url_encode(sha256("sign-in state " + state));
}

// Setting and deleting both go through here, because a browser deletes a cookie only when the name
// and path match the stored one. A `max_age` of 0 deletes it.
std::string state_cookie(ServerContext& context, std::string const& value, int max_age)
{
    auto const& site = context.public_url();
    auto authority = site.find("://");
    // Searching from past the `://` skips the scheme's own slashes. A public URL with the path
    // `/app/` ends up as `Path=/app/auth/v1`, and one without a path as `Path=/auth/v1`.
    auto path_start = authority == std::string::npos ? std::string::npos : site.find('/', authority + 3);
    auto path = path_start == std::string::npos ? std::string() : site.substr(path_start);
    while (path.ends_with('/'))
        path.pop_back();
    return std::string(state_cookie_name) + "=" + value + "; Path=" + path + "/auth/v1; Max-Age="
        + std::to_string(max_age) + "; HttpOnly; SameSite=Lax" + (site.starts_with("https://") ? "; Secure" : "");
}

// Back to the app with the reason, as the hosted service ends a sign-in that failed.
void return_failure(httplib::Response& response, std::string const& redirect_to, std::string const& description)
{
    reply_see_other(
        response, with_query(with_query(redirect_to, "error", "access_denied"), "error_description", description));
}

void begin_sign_in(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    // Checked ahead of the attempt limit, so a malformed request is answered without reaching the
    // limiter.
    auto problem = authorize_request_problem(request, context);
    if (!problem.empty())
        return reply_html(response, 400, sign_in_failure_page(problem));
    auto allowed = context.allow_attempt("client:" + client_address(request), sign_in_attempts_per_client,
        "Too many sign-in attempts from this address: wait a minute and try again");
    if (allowed.is_error())
        return reply_html(response, allowed.error().status, sign_in_failure_page(allowed.error().message));
    auto* oidc = context.oidc();
    if (!oidc)
        return reply_html(response, 503,
            sign_in_failure_page("Google sign-in is off on this server: it has no OpenID Connect provider set up "
                                 "(--oidc-issuer and --oidc-client-id). Sign in with a magic link instead, or ask "
                                 "the server's operator."));

    auto state = random_token(32);
    // The nonce and verifier belong to the exchange with the provider, while the app's
    // `code_challenge` is kept for the code this server issues at the end. Any method other than
    // `plain`, a missing one included, is stored as `s256`.
    SignInFlow flow{ random_token(32), random_token(48), request.get_param_value("redirect_to"),
        request.get_param_value("code_challenge"),
        request.get_param_value("code_challenge_method") == "plain" ? "plain" : "s256" };
    auto address = oidc->authorization_url(callback_url(context), state, flow.nonce, flow.verifier);
    // The address is obtained before anything is stored, so an unreachable provider leaves no flow
    // behind. The detail goes to the server's error output and the browser gets a general message.
    if (address.is_error()) {
        std::cerr << "quorvel-server: the sign-in provider: " << address.error().message << std::endl;
        return reply_html(response, 502,
            sign_in_failure_page("The sign-in provider cannot be reached just now. Try again in a moment."));
    }
    // Kept in the database: the provider may send the browser back to any of the servers.
    auto begun = context.store().begin_sign_in_flow(state, flow);
    if (begun.is_error())
        return reply_html(response, begun.error().status, sign_in_failure_page(begun.error().message));
    // Set only once the flow is stored, with the flow's lifetime as its age. Another sign-in begun
    // in the same browser overwrites the cookie, so only the latest can be finished there.
    response.set_header("Set-Cookie",
        state_cookie(context, state_digest(state), static_cast<int>(AccountStore::sign_in_flow_lifetime)));
    reply_see_other(response, address.value());
}

void finish_sign_in(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    auto* oidc = context.oidc();
    if (!oidc)
        return reply_html(response, 503, sign_in_failure_page("Google sign-in is off on this server."));
    auto const state = request.get_param_value("state");
    // Checked before the flow is taken: a stranger's attempt must not use up the browser's sign-in.
    auto cookie = cookie_value(request.get_header_value("Cookie"), state_cookie_name);
    if (state.empty() || cookie.empty() || !constant_time_equal(cookie, state_digest(state)))
        return reply_html(response, 400,
            sign_in_failure_page("This sign-in was not begun in this browser (or its cookie is gone): start it again "
                                 "from Quorvel, and finish it in the browser it opens."));
    // Cleared before the outcome is known, so that success and every later failure alike drop the
    // cookie.
    response.set_header("Set-Cookie", state_cookie(context, "", 0));
    auto flow = context.store().take_sign_in_flow(state);
    if (flow.is_error())
        return reply_html(response, flow.error().status, sign_in_failure_page(flow.error().message));
    auto const& redirect_to = flow.value().redirect_to;
    // Looked at only after the flow is taken, because the flow holds the address the refusal is
    // reported to.
    if (request.has_param("error")) {
        auto description = request.get_param_value("error_description");
        return return_failure(response, redirect_to,
            "The sign-in provider did not sign you in" + (description.empty() ? std::string(".") : ": " + description));
    }
    auto identity = oidc->finish(request.get_param_value("code"), callback_url(context), flow.value().verifier,
        flow.value().nonce, context.store().now());
    if (identity.is_error()) {
        std::cerr << "quorvel-server: a sign-in was refused: " << identity.error().message << std::endl;
        return return_failure(response, redirect_to, identity.error().message);
    }
    auto user = context.store().sign_in_with_provider(identity.value());
    // A code is created only for a user who was signed in; otherwise the user's error is carried
    // over, so the one check below covers both steps.
    Outcome<std::string> code = user.is_ok() ? context.store().create_auth_code(
                                    user.value().id, flow.value().code_challenge, flow.value().code_challenge_method)
                                             : Outcome<std::string>(user.error());
    if (code.is_error())
        return return_failure(response, redirect_to, code.error().message);
    reply_see_other(response, with_query(redirect_to, "code", code.value()));
}

} // namespace

// The handlers hold `context` by reference, so it must outlive the server they are registered on.
void add_provider_routes(httplib::Server& server, ServerContext& context)
{
    // Opened by the browser, as the local page is; the redirect check guards it.
    server.Get("/auth/v1/authorize", [&](httplib::Request const& request, httplib::Response& response) {
        begin_sign_in(request, response, context);
    });
    server.Post("/auth/v1/authorize", [](httplib::Request const&, httplib::Response& response) {
        reply_html(response, 404,
            sign_in_failure_page("This server signs in through its provider only; the local sign-in page is off."));
    });
    // Where the provider sends the browser back, to this server or any other on the same database.
    server.Get("/auth/v1/callback", [&](httplib::Request const& request, httplib::Response& response) {
        finish_sign_in(request, response, context);
    });
}

} // namespace quorvel::server
