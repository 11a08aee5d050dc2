/*
 * Turns HTTP requests into calls on the shared ServerContext and the results into JSON replies.
 * The rewrite, usage, engine and report routes first resolve the caller from two headers, while
 * the sign-in link route takes no caller, since signing in starts there. Helpers hand failure back
 * as a Refusal inside an Outcome, and the handler answers with the first one it meets and stops. A
 * rewrite goes from parsed body through the plan limits to the engine, then to a finishing step
 * that records it before the answer is built. The sign-in route either mails the link over SMTP or
 * leaves it in the local outbox, depending on the shared setting.
 */
#include "core/crypto.h"
#include "core/http_support.h"
#include "core/mailer.h"
#include "core/rewrite_stream.h"
#include "core/server_context.h"
#include "core/server_options.h"
#include "core/sign_in_limits.h"

#include <algorithm>
#include <cctype>
#include <httplib.h>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace quorvel::server {

namespace {

// The product API's check: a signed-in user's access token and a refresh token of that user's live session.
Outcome<Caller> api_caller(httplib::Request const& request, ServerContext& context)
{
    auto token = bearer_token(request);
    auto refresh_token = request.get_header_value("Refresh-Token");
    if (!token || refresh_token.empty())
        return Refusal{ 401, "unauthorized",
            "Sign in first: the Authorization and Refresh-Token headers are required" };
    auto caller = context.caller_from_token(*token, refresh_token);
    // Failures of 500 and above go back unchanged, so a fault on the server's side is not reported
    // to the client as a bad session.
    if (caller.is_error() && caller.error().status >= 500)
        return caller;
    // Has to come before the general case below, which would put its own prefix in front of this
    // message. Both end as a 401 with the code "unauthorized".
    if (caller.is_error() && caller.error().code == "refresh_token_mismatch")
        return Refusal{ 401, "unauthorized", caller.error().message };
    if (caller.is_error())
        return Refusal{ 401, "unauthorized", "The session is not valid: " + caller.error().message };
    return caller;
}

// An absent or null field gives an empty string and a string gives its value. Nullopt therefore
// means a wrong type, not absence, and only then is problem written.
std::optional<std::string> optional_text(Json const& body, char const* name, std::string& problem)
{
    // The contains test must come first: on a const object, operator[] cannot add a missing key
    // and requires that it exists.
    if (!body.contains(name) || body[name].is_null())
        return std::string{};
    if (!body[name].is_string()) {
        problem = std::string(name) + " must be a string";
        return std::nullopt;
    }
    return body[name].get<std::string>();
}

// The client allows the same lengths, counted in UTF-16 units as it counts them.
constexpr std::size_t max_custom_style_name = 40;
// A character outside the basic plane, such as most emoji, takes two UTF-16 units, so 250 of them
// fill this limit.
constexpr std::size_t max_custom_style_instructions = 500;

// An empty string is blank too, because the search then finds nothing. Only these four ASCII
// characters count as blank; a no-break space counts as text.
bool is_blank(std::string const& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Unlike optional_text, this treats a missing or null field as an error. The text comes back
// untrimmed, so surrounding spaces are kept and count towards max_length.
std::optional<std::string> custom_style_text(
    Json const& style, char const* name, std::size_t max_length, std::string& problem)
{
    auto const field = std::string("custom_style.") + name;
    if (!style.contains(name) || !style[name].is_string()) {
        problem = field + " must be a string";
        return std::nullopt;
    }
    auto text = style[name].get<std::string>();
    if (is_blank(text)) {
        problem = field + " must not be empty";
        return std::nullopt;
    }
    // The limit itself is allowed: with max_length 40, a name of 40 units passes and one of 41 is
    // refused.
    if (utf16_length(text) > max_length) {
        problem = field + " must be at most " + std::to_string(max_length) + " characters";
        return std::nullopt;
    }
    return text;
}

// Absent or null: a rewrite in the built-in style alone.
Outcome<std::optional<CustomStyle>> custom_style_of(Json const& body)
{
    if (!body.contains("custom_style") || body["custom_style"].is_null())
        return std::optional<CustomStyle>{};
    auto const& style = body["custom_style"];
    if (!style.is_object())
        return Refusal{ 400, "validation_failed", "custom_style must be an object with name and instructions" };
    std::string problem;
    // The name is checked first and returns at once on failure, so problem describes the name even
    // when the instructions are wrong as well.
    auto name = custom_style_text(style, "name", max_custom_style_name, problem);
    if (!name)
        return Refusal{ 400, "validation_failed", problem };
    auto instructions = custom_style_text(style, "instructions", max_custom_style_instructions, problem);
    if (!instructions)
        return Refusal{ 400, "validation_failed", problem };
    return std::optional<CustomStyle>{ CustomStyle{ std::move(*name), std::move(*instructions) } };
}

Outcome<RewriteRequest> rewrite_request(std::string const& text)
{
    // With exceptions turned off, malformed text parses to a discarded value. That is not an
    // object, so broken JSON and valid JSON such as [1] both get the refusal below.
    auto body = Json::parse(text, nullptr, false);
    if (!body.is_object())
        return Refusal{ 400, "bad_json", "The request body must be a JSON object" };
    if (!body.contains("message") || !body["message"].is_string())
        return Refusal{ 400, "validation_failed", "message must be a string" };
    if (!body.contains("style") || !body["style"].is_string())
        return Refusal{ 400, "validation_failed", "style must be a string" };
    auto style = style_from_value(body["style"].get<std::string>());
    if (!style)
        return Refusal{ 400, "validation_failed", "Unknown style \"" + body["style"].get<std::string>() + "\"" };
    // This check also protects the body.value call further down, which throws when the key holds
    // another type. Null is refused here, although the optional text fields accept it.
    if (body.contains("fact_check") && !body["fact_check"].is_boolean())
        return Refusal{ 400, "validation_failed", "fact_check must be true or false" };

    RewriteRequest request;
    request.message = body["message"].get<std::string>();
    request.style = *style;
    request.fact_check = body.value("fact_check", false);
    std::string problem;
    // All three fields are read before the test, and a later failure overwrites problem. If
    // additional_context and previous_response are both numbers, the reply names
    // previous_response.
    auto additional = optional_text(body, "additional_context", problem);
    auto not_helpful = optional_text(body, "not_helpful_context", problem);
    auto previous = optional_text(body, "previous_response", problem);
    if (!additional || !not_helpful || !previous)
        return Refusal{ 400, "validation_failed", problem };
    request.additional_context = *additional;
    request.not_helpful_context = *not_helpful;
    request.previous_response = *previous;
    request.custom_style = TRY(custom_style_of(body));
    // Checked last, so a blank message sent with a malformed custom_style is answered with the
    // custom_style error.
    if (is_blank(request.message))
        return Refusal{ 400, "validation_failed", "There is no text to rewrite" };
    return request;
}

Json analysis_json(RewriteResult const& result, bool fact_check)
{
    // Starts as an explicit array so that a result without word changes is sent as [] and not as
    // null.
    Json words = Json::array();
    for (auto const& word : result.words)
        words.push_back({ { "previousWord", word.previous_word }, { "improvement", word.improvement } });
    Json analysis{ { "generatedText", result.generated_text }, { "words", words }, { "userStyle", result.user_style } };
    if (fact_check)
        analysis["factCheck"] = result.fact_check;
    return Json{ { "analysis", analysis } };
}

// Only the status and the message are passed on; the refusal's code is not.
void refuse(httplib::Response& response, Refusal const& refusal)
{
    reply_api_error(response, refusal.status, refusal.message);
}

void handle_generate(httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    auto caller = api_caller(request, context);
    if (caller.is_error())
        return refuse(response, caller.error());
    auto rewrite = rewrite_request(request.body);
    if (rewrite.is_error())
        return refuse(response, rewrite.error());
    auto& store = context.store();
    auto const& user = caller.value().user;

    // Checked before the (possibly slow) rewrite; the store checks the count again as it records the
    // rewrite, so two requests at once, on any servers, cannot both take the last message.
    auto within_limits = [&]() -> Outcome<Done> {
        // Reaching the limit is already too many: with message_limit 100, a user at 99 may go on
        // and one at 100 is refused.
        auto [plan, used] = TRY(store.usage_of(user.id));
        if (used >= plan.message_limit)
            return message_limit_reached(plan);
        // The bound is exclusive, as the reply says: with char_limit 1000, a message of 999 units
        // passes and one of 1000 does not. Only the message is measured, not the context fields or
        // the custom style.
        if (static_cast<std::int64_t>(utf16_length(rewrite.value().message)) >= plan.char_limit)
            return Refusal{ 413, "limit",
                "The message is too long: the " + plan.name + " plan allows fewer than "
                    + std::to_string(plan.char_limit) + " characters" };
        return Done{};
    };
    if (auto check = within_limits(); check.is_error())
        return refuse(response, check.error());

    // Counted and stored only once the rewrite is whole, streamed or not.
    auto finish = [&store, user_id = user.id, request = rewrite.value()](RewriteResult const& result) -> Outcome<Json> {
        // Recording comes first because it can still refuse, for instance when another request has
        // just taken the last message. In that case no answer is built.
        TRY(store.record_message(user_id, std::string(style_value(request.style)), request.message,
            result.generated_text, result.tokens_used));
        return analysis_json(result, request.fact_check);
    };
    // finish holds its own copies of the user id and the request, so it does not depend on this
    // handler's locals if a stream runs on after the return. The store is held by reference and
    // must outlive the stream.
    if (wants_event_stream(request))
        return reply_rewrite_stream(response, context.engine(), rewrite.value(), finish);

    // A failed rewrite returns before finish runs, so it is neither recorded nor counted against
    // the plan.
    auto result = context.engine().rewrite(rewrite.value());
    if (result.is_error())
        return reply_api_error(response, 502, "The rewrite failed: " + result.error().message);
    auto answer = finish(result.value());
    if (answer.is_error())
        return refuse(response, answer.error());
    reply_json(response, 200, answer.value());
}

} // namespace

// The handlers keep a reference to context, so it must outlive the server's last request. httplib
// runs handlers on a pool of threads, so several can use context at the same time.
void add_api_routes(httplib::Server& server, ServerContext& context)
{
    server.Post("/api/generate", [&](httplib::Request const& request, httplib::Response& response) {
        handle_generate(request, response, context);
    });

    server.Get("/api/account/usage", [&](httplib::Request const& request, httplib::Response& response) {
        auto caller = api_caller(request, context);
        if (caller.is_error())
            return refuse(response, caller.error());
        auto usage = context.store().usage_of(caller.value().user.id);
        if (usage.is_error())
            return refuse(response, usage.error());
        auto const& [plan, used] = usage.value();
        reply_json(response, 200,
            Json{ { "used_messages", used }, { "message_limit", plan.message_limit }, { "char_limit", plan.char_limit },
                { "subscription_name", plan.name } });
    });

    // Which model rewrites here, for the app's settings: its name only, never its address or key.
    server.Get("/api/engine", [&](httplib::Request const& request, httplib::Response& response) {
        auto caller = api_caller(request, context);
        if (caller.is_error())
            return refuse(response, caller.error());
        reply_json(response, 200, Json{ { "name", context.settings().engine_name }, { "streams", false } });
    });

    // The client sends this body as text/plain, so it is read whatever the content type says.
    server.Post("/api/account/report-issue", [&](httplib::Request const& request, httplib::Response& response) {
        auto caller = api_caller(request, context);
        if (caller.is_error())
            return refuse(response, caller.error());
        auto body = Json::parse(request.body, nullptr, false);
        // The order of these tests matters: the text is read only once message is known to be a
        // string.
        if (!body.is_object() || !body.contains("message") || !body["message"].is_string()
            || body["message"].get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
            return reply_api_error(response, 400, "The report needs a message");
        auto stored = context.store().record_issue(caller.value().user.id, body["message"].get<std::string>());
        if (stored.is_error())
            return refuse(response, stored.error());
        reply_json(response, 200, Json{ { "ok", true } });
    });

    server.Post("/api/auth/otp", [&](httplib::Request const& request, httplib::Response& response) {
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("redirect_to")
            || !body["redirect_to"].is_string())
            return reply_api_error(response, 400, "The request needs email and redirect_to");
        auto email = body["email"].get<std::string>();
        auto redirect_to = body["redirect_to"].get<std::string>();
        auto at = email.find('@');
        // Needs at least one character on both sides of the first @: "a@b" passes, "@b" and "a@"
        // do not. A domain without a dot is accepted.
        if (at == std::string::npos || at == 0 || at + 1 >= email.size() || email.size() > 254
            || email.find_first_of(" \t\r\n<>\"'") != std::string::npos)
            return reply_api_error(response, 400, "That is not an e-mail address");
        // Sending tokens to an address nobody checked would hand a stranger the account.
        if (!context.redirect_allowed(redirect_to))
            return reply_api_error(response, 400, "The redirect address is not allowed for this server");
        auto const& settings = context.settings();
        if (settings.shared) {
            // Settled before a link is created, and the later dereference of settings.smtp relies
            // on it.
            if (!settings.smtp)
                return reply_api_error(response, 503,
                    "Magic links are off on this server: it has no mail server set up (--smtp-url). Sign in "
                    "with Google instead, or ask the server's operator.");
            // Stricter than above: the address goes into the mail's headers as it is.
            if (!plausible_mail_address(email))
                return reply_api_error(response, 400, "That is not an e-mail address");
            // The client's allowance is tried first, so a client already over its limit does not
            // use up the attempts of the address it names. The prefixes keep the two kinds of key
            // apart.
            auto allowed = context.allow_attempt("client:" + client_address(request), sign_in_attempts_per_client,
                "Too many sign-in attempts from this address: wait a minute and try again");
            if (allowed.is_ok()) {
                // Lowercased for the key alone, so "Ann@" and "ann@" at one domain share a count
                // while the mail goes to the address as typed. The unsigned char parameter matters
                // because tolower is undefined for negative values.
                auto lowered = email;
                std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                allowed = context.allow_attempt("email:" + lowered, magic_links_per_address,
                    "Too many sign-in links for this address: wait a minute and try again");
            }
            if (allowed.is_error())
                return refuse(response, allowed.error());
        }
        // Comes after the checks above, so a refused attempt leaves no token behind.
        auto token = context.store().create_magic_link(email, redirect_to);
        if (token.is_error())
            return refuse(response, token.error());
        // redirect_to is encoded so that an & or # inside it stays part of its value and does not
        // end the parameter early.
        auto link = context.public_url() + "/auth/v1/verify?token=" + token.value()
            + "&type=magiclink&redirect_to=" + url_encode(redirect_to);
        if (settings.shared) {
            // Mailed only: the link signs in whoever holds it, so no log, page or table shows it.
            auto mailed = send_mail_over_smtp(*settings.smtp, email,
                magic_link_mail(settings.smtp->mail_from, email, link, context.store().now(), random_uuid()));
            if (mailed.is_error()) {
                // The detailed cause goes to the server's error output, while the client gets only
                // a general message.
                std::cerr << "quorvel-server: " << mailed.error().message << std::endl;
                return reply_api_error(response, 502, "The sign-in mail could not be sent; try again later");
            }
            return reply_json(response, 200, Json{ { "ok", true } });
        }
        auto sent = context.store().send_mail(email, link);
        if (sent.is_error())
            return refuse(response, sent.error());
        // This server's "mail": the outbox, and its output when that is a terminal, whose reader started
        // the server. Output going elsewhere (the log file the app keeps) would keep a live link.
        static bool const on_terminal = ::isatty(STDOUT_FILENO) == 1;
        // One lock shared by all requests, so lines printed from different threads do not mix. It
        // is held until the handler returns.
        static std::mutex output;
        std::scoped_lock lock(output);
        std::cout << "mail to " << email
                  << (on_terminal ? ": sign in with " + link : std::string(": its link is in the outbox")) << std::endl;
        reply_json(response, 200, Json{ { "ok", true } });
    });
}

} // namespace quorvel::server
