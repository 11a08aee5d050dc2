/*
 * Registers the site's GET routes: fixed pages, the plans table, the logo, the release files and,
 * unless the settings say shared, the outbox with its proof route. add_site_routes sets them up,
 * and its handlers look up plans, mails and release files again on each request, returning early
 * once a failure is answered. They hold `context` by reference, so it must outlive the server.
 */
#include "core/http_support.h"
#include "core/local_trust.h"
#include "core/server_context.h"

#include <fstream>
#include <httplib.h>
#include <sstream>

namespace quorvel::server {

std::string_view embedded_logo_png();
// On false the caller returns at once and writes nothing, so the refusal has to be in `response`
// by then.
bool api_key_accepted(httplib::Request const& request, httplib::Response& response, ServerContext& context);

namespace {

// Gives the whole file as bytes, or nothing when the path is missing, is a folder or cannot be
// opened. Callers turn nothing into a status of their own: 204 for the manifest, 404 for an
// archive.
std::optional<std::string> read_file(std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    // Looks at `stream`, not `content`: copying an empty file sets the failure flag on `content`
    // alone, so an empty file still comes back as an empty string.
    if (!stream)
        return std::nullopt;
    return content.str();
}

std::string const site_navigation = "<p><a href=\"/\">Quorvel</a> · <a href=\"/settings\">Plans</a> · "
                                    "<a href=\"/terms\">Terms</a> · <a href=\"/privacy\">Privacy</a></p>";

// Plan names come from the database and are escaped; the limits are numbers and need no escaping.
// A char_limit of 1000 reads "fewer than 1000", so 999 characters is the longest message the table
// promises.
std::string plans_page(std::vector<Plan> const& plans)
{
    std::string rows;
    for (auto const& plan : plans) {
        rows += "<tr><td>" + html_escape(plan.name) + "</td><td>" + std::to_string(plan.message_limit)
            + " a month</td><td>fewer than " + std::to_string(plan.char_limit) + "</td></tr>";
    }
    return html_page("Plans — Quorvel",
        site_navigation
            + "<h1>Plans</h1><p>Every account starts on the Free plan. A rewrite counts as one message; the "
              "count starts again on the first day of each month.</p><table><tr><th>Plan</th><th>Messages</th>"
              "<th>Characters per message</th></tr>"
            + rows
            + "</table><p>This is the local Quorvel server: plans are rows in its database and no payment is "
              "taken.</p>");
}

// The outbox holds live sign-in links: it opens only with a ticket of this install's app (which
// adds one to the outbox address it opens) and never for a page of another origin.
bool outbox_allowed(httplib::Request const& request, httplib::Response& response, ServerContext& context, bool html)
{
    // Browsers set Sec-Fetch-Site themselves: "none" is an address typed or opened from outside a
    // page, and other clients usually send nothing. Both pass this test, while "cross-site" and
    // "same-site" do not. An Origin header refuses the request whatever its value.
    auto fetch_site = request.get_header_value("Sec-Fetch-Site");
    bool const other_origin
        = request.has_header("Origin") || (!fetch_site.empty() && fetch_site != "same-origin" && fetch_site != "none");
    if (!other_origin
        && local_ticket_valid(context.settings().install_secret, "outbox", "", request.get_param_value("local_ticket"),
            context.store().now()))
        return true;
    constexpr char const* refusal = "The outbox opens only from Quorvel on this computer";
    if (html)
        reply_html(response, 403, html_page("Outbox", "<p>" + std::string(refusal) + ".</p>"));
    else
        reply_api_error(response, 403, refusal);
    return false;
}

void add_outbox_routes(httplib::Server& server, ServerContext& context)
{
    // The app's challenge: the answer shows that this server holds this install's secret.
    server.Get("/dev/install-proof", [&](httplib::Request const& request, httplib::Response& response) {
        if (!api_key_accepted(request, response, context))
            return;
        auto nonce = request.get_param_value("nonce");
        auto const& secret = context.settings().install_secret;
        // With an empty secret anyone could compute the same proof, so none is given. The length
        // counts bytes and both ends are allowed: 16 and 128 pass, 15 and 129 do not.
        if (secret.empty() || nonce.size() < 16 || nonce.size() > 128)
            return reply_api_error(
                response, 400, "A proof needs this install's secret and a nonce of 16 to 128 characters");
        reply_json(response, 200, Json{ { "proof", install_proof(secret, nonce) } });
    });

    // What the server has "sent": the magic-link mails, newest first.
    server.Get("/dev/outbox.json", [&](httplib::Request const& request, httplib::Response& response) {
        if (!outbox_allowed(request, response, context, false))
            return;
        auto mails = context.store().outbox();
        if (mails.is_error())
            return reply_api_error(response, mails.error().status, mails.error().message);
        // Starts as an array so that an empty outbox answers [] and not null.
        Json answer = Json::array();
        for (auto const& mail : mails.value())
            answer.push_back({ { "to", mail.to }, { "link", mail.link }, { "sent_at", rfc3339(mail.sent_at) } });
        reply_json(response, 200, answer);
    });

    server.Get("/dev/outbox", [&](httplib::Request const& request, httplib::Response& response) {
        if (!outbox_allowed(request, response, context, true))
            return;
        auto mails = context.store().outbox();
        // The page gives a fixed sentence where the JSON route passes on the store's own message;
        // the status is the store's in both.
        if (mails.is_error())
            return reply_html(
                response, mails.error().status, html_page("Outbox", "<p>The outbox could not be read.</p>"));
        std::string body = "<h1>Outbox</h1><p>Mails this local server has sent, newest first.</p>";
        if (mails.value().empty())
            body += "<p>No mail yet.</p>";
        for (auto const& mail : mails.value()) {
            // The link is escaped in both places, since an & between its parameters could
            // otherwise be read as the start of an entity. It appears once to click and once as
            // text to copy.
            body += "<article><h2>To " + html_escape(mail.to) + "</h2><p>Sent " + rfc3339(mail.sent_at)
                + "</p><p><a href=\"" + html_escape(mail.link) + "\">Sign in to Quorvel</a></p><p><code>"
                + html_escape(mail.link) + "</code></p></article>";
        }
        reply_html(response, 200, html_page("Outbox — Quorvel local server", body));
    });
}

} // namespace

void add_site_routes(httplib::Server& server, ServerContext& context)
{
    server.Get("/", [](httplib::Request const&, httplib::Response& response) {
        reply_html(response, 200,
            html_page("Quorvel",
                site_navigation
                    + "<h1><img src=\"/logo.png\" alt=\"\" width=\"48\" height=\"48\" style=\"vertical-align:middle\"> "
                      "Quorvel</h1><p>Select text anywhere, press the shortcut, and get it back rewritten in the "
                      "style you choose.</p><p>This is the local server that Quorvel talks to during development: "
                      "sign-in, rewrites, history and plans, all on this machine.</p>"));
    });

    server.Get("/settings", [&](httplib::Request const&, httplib::Response& response) {
        auto plans = context.store().plans();
        if (plans.is_error())
            return reply_html(
                response, plans.error().status, html_page("Plans — Quorvel", "<p>The plans could not be read.</p>"));
        reply_html(response, 200, plans_page(plans.value()));
    });

    server.Get("/terms", [](httplib::Request const&, httplib::Response& response) {
        reply_html(response, 200,
            html_page("Terms of Service — Quorvel",
                site_navigation
                    + "<h1>Terms of Service</h1><p>Quorvel rewrites the text you send it. You keep every right "
                      "to your text and to its rewrites. Use the service lawfully and within your plan's limits.</p>"
                      "<p>Rewrites are suggestions: read them before you send them on. Quorvel makes no promise that "
                      "a rewrite is correct, and a fact check, where offered, says what it could not check.</p>"));
    });

    server.Get("/privacy", [](httplib::Request const&, httplib::Response& response) {
        reply_html(response, 200,
            html_page("Privacy Policy — Quorvel",
                site_navigation
                    + "<h1>Privacy Policy</h1><p>We keep your e-mail address, your name and picture address as "
                      "your sign-in provider gives them, the messages you ask us to rewrite with their rewrites "
                      "and token counts, and the issues you report.</p><p>We use them to run the service and to "
                      "count your plan's usage. We do not sell them. Signing out ends every session of your "
                      "account.</p>"));
    });

    server.Get("/logo.png", [](httplib::Request const&, httplib::Response& response) {
        // The size goes along because a PNG holds zero bytes, at which a plain C string would end.
        auto logo = embedded_logo_png();
        response.set_content(logo.data(), logo.size(), "image/png");
    });

    // On a shared server the links are mailed: a page showing them would sign anyone in as anyone.
    if (!context.settings().shared)
        add_outbox_routes(server, context);

    // The release host: a manifest and the archives beside it.
    server.Get("/releases.json", [&](httplib::Request const&, httplib::Response& response) {
        auto const& folder = context.settings().releases_directory;
        // No folder set and no readable manifest in it both end as 204, an answer without a body,
        // rather than as an error.
        auto manifest = folder ? read_file(*folder / "releases.json") : std::nullopt;
        if (!manifest) {
            response.status = 204;
            return;
        }
        response.set_content(*manifest, "application/json");
    });

    // The name starts with a letter, digit or underscore and holds no slash, so "..", ".hidden"
    // and "a/b" do not match and the joined path names an entry directly in the folder.
    // "releases.json" matches too and is then sent as plain bytes.
    server.Get(R"(/releases/([A-Za-z0-9_][A-Za-z0-9._-]*))",
        [&](httplib::Request const& request, httplib::Response& response) {
            auto const& folder = context.settings().releases_directory;
            // The whole archive is read into memory before the reply is sent.
            auto archive = folder ? read_file(*folder / std::string(request.matches[1])) : std::nullopt;
            if (!archive)
                return reply_api_error(response, 404, "No such release file");
            response.set_content(*archive, "application/octet-stream");
        });
}

} // namespace quorvel::server
