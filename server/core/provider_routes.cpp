#include "core/crypto.h"
#include "core/http_support.h"
#include "core/oidc_client.h"
#include "core/server_context.h"
#include "core/sign_in_limits.h"
#include "core/sign_in_pages.h"

#include <httplib.h>
#include <iostream>

namespace quorvel::server {

namespace {

std::string callback_url(ServerContext& context)
{
    return context.public_url() + "/auth/v1/callback";
}

// Back to the app with the reason, as the hosted service ends a sign-in that failed.
void return_failure(httplib::Response& response, std::string const& redirect_to, std::string const& description)
{
    reply_see_other(
        response, with_query(with_query(redirect_to, "error", "access_denied"), "error_description", description));
}

void begin_sign_in(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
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
    SignInFlow flow{ random_token(32), random_token(48), request.get_param_value("redirect_to"),
        request.get_param_value("code_challenge"),
        request.get_param_value("code_challenge_method") == "plain" ? "plain" : "s256" };
    auto address = oidc->authorization_url(callback_url(context), state, flow.nonce, flow.verifier);
    if (address.is_error()) {
        std::cerr << "quorvel-server: the sign-in provider: " << address.error().message << std::endl;
        return reply_html(response, 502,
            sign_in_failure_page("The sign-in provider cannot be reached just now. Try again in a moment."));
    }
    // Kept in the database: the provider may send the browser back to any of the servers.
    auto begun = context.store().begin_sign_in_flow(state, flow);
    if (begun.is_error())
        return reply_html(response, begun.error().status, sign_in_failure_page(begun.error().message));
    reply_see_other(response, address.value());
}

void finish_sign_in(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    auto* oidc = context.oidc();
    if (!oidc)
        return reply_html(response, 503, sign_in_failure_page("Google sign-in is off on this server."));
    auto flow = context.store().take_sign_in_flow(request.get_param_value("state"));
    if (flow.is_error())
        return reply_html(response, flow.error().status, sign_in_failure_page(flow.error().message));
    auto const& redirect_to = flow.value().redirect_to;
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
    auto const& who = identity.value();
    auto user = context.store().sign_in_user(who.email, who.full_name, who.picture, "google");
    Outcome<std::string> code = user.is_ok() ? context.store().create_auth_code(
                                    user.value().id, flow.value().code_challenge, flow.value().code_challenge_method)
                                             : Outcome<std::string>(user.error());
    if (code.is_error())
        return return_failure(response, redirect_to, code.error().message);
    reply_see_other(response, with_query(redirect_to, "code", code.value()));
}

} // namespace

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
