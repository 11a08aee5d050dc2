/*
 * Serves the history table over HTTP: a GET lists a user's rows, a DELETE removes one, and a last
 * GET answers 404 for other table names. Both table handlers take the same path, from table_user
 * for the key and the caller, through table_request for the parameters, to the store. Those two
 * helpers write the refusal themselves, so a handler that gets nothing back just returns. Rows
 * leave through rows_as_json, cut down to the columns asked for.
 */
#include "core/http_support.h"
#include "core/rest_query.h"
#include "core/server_context.h"

#include <httplib.h>
#include <optional>

namespace quorvel::server {

bool api_key_accepted(httplib::Request const& request, httplib::Response& response, ServerContext& context);

namespace {

// An unknown token count is sent as JSON null, so the key is still present. The switch has no
// default label, which lets a compiler that checks enum switches point out a new column not
// handled here.
Json column_value(MessageRow const& row, MessageColumn column)
{
    switch (column) {
    case MessageColumn::Id:
        return row.id;
    case MessageColumn::TokensUsed:
        return row.tokens_used ? Json(*row.tokens_used) : Json(nullptr);
    case MessageColumn::Style:
        return row.style;
    case MessageColumn::Message:
        return row.message;
    case MessageColumn::GeneratedText:
        return row.generated_text;
    case MessageColumn::CreatedAt:
        break;
    }
    return rfc3339(row.created_at);
}

Json rows_as_json(std::vector<MessageRow> const& rows, std::vector<MessageColumn> const& columns)
{
    // Made as an array from the start, so that no rows give `[]`; a default Json would be sent as
    // `null`.
    Json answer = Json::array();
    for (auto const& row : rows) {
        Json item = Json::object();
        for (auto column : columns)
            item[column_name(column)] = column_value(row, column);
        answer.push_back(std::move(item));
    }
    return answer;
}

void reply_store_refusal(httplib::Response& response, Refusal const& refusal)
{
    // The store's status and message pass through unchanged; 503 gets a code of its own and other
    // statuses share one.
    reply_rest_error(response, refusal.status, refusal.status == 503 ? "PGRST000" : "XX000", refusal.message);
}

// The user a table request acts for: their id, the empty text for the anonymous role (which owns
// no rows), or nothing when the request was refused (the answer is already written).
std::optional<std::string> table_user(
    httplib::Request const& request, httplib::Response& response, ServerContext& context)
{
    if (!api_key_accepted(request, response, context))
        return std::nullopt;
    auto token = bearer_token(request);
    if (!token) {
        reply_rest_error(response, 401, "PGRST302", "Anonymous access is disabled");
        return std::nullopt;
    }
    // An ended session's token is refused here too, so a logout ends access at once.
    auto caller = context.data_caller(*token);
    if (caller.is_error()) {
        reply_rest_error(response, caller.error().status, caller.error().code, caller.error().message);
        return std::nullopt;
    }
    if (!caller.value())
        return std::string();
    return caller.value()->user.id;
}

std::optional<MessageRequest> table_request(httplib::Request const& request, httplib::Response& response)
{
    // httplib keeps the parameters in a multimap, so a name given twice arrives as two pairs and
    // the parser can refuse a second `or`.
    std::vector<std::pair<std::string, std::string>> parameters(request.params.begin(), request.params.end());
    auto parsed = parse_message_request(parameters);
    if (parsed.is_ok())
        return parsed.release_value();
    auto const& message = parsed.error().message;
    // The code hangs on the wording of the parser's message: `column messages.secret does not
    // exist` gives 42703, a bad limit gives PGRST100. Rewording the former changes the code that
    // clients see.
    bool unknown = message.starts_with("column ");
    reply_rest_error(response, 400, unknown ? "42703" : "PGRST100", message);
    return std::nullopt;
}

} // namespace

// The handlers keep a reference to `context`, so it must live as long as the server may call them.
void add_rest_routes(httplib::Server& server, ServerContext& context)
{
    // The history table, with the hosted service's row rule: a user reads only their own rows.
    server.Get("/rest/v1/messages", [&](httplib::Request const& request, httplib::Response& response) {
        auto user = table_user(request, response, context);
        if (!user)
            return;
        auto asked = table_request(request, response);
        if (!asked)
            return;
        // Comes after the parsing, so a malformed request gets its 400 even from the anonymous
        // role, and the store is not asked for a user without an id.
        if (user->empty()) {
            reply_json(response, 200, Json::array());
            return;
        }
        auto rows = context.store().messages_of(*user, asked->query);
        if (rows.is_error()) {
            reply_store_refusal(response, rows.error());
            return;
        }
        reply_json(response, 200, rows_as_json(rows.value(), asked->columns));
    });

    // One row at a time, by `id=eq.N`; a row that is not the user's is as good as missing, so the
    // answer never tells whether it exists.
    server.Delete("/rest/v1/messages", [&](httplib::Request const& request, httplib::Response& response) {
        auto user = table_user(request, response, context);
        if (!user)
            return;
        auto asked = table_request(request, response);
        if (!asked)
            return;
        auto const& query = asked->query;
        // `id=eq.17&limit=1` is refused, while `id=eq.17&select=id` passes, since `select` only
        // shapes the row sent back. An `offset=0` cannot be told from none and passes too.
        if (!query.id || !query.all_of.empty() || !query.any_of.empty() || query.limit || query.offset != 0) {
            reply_rest_error(response, 400, "21000", "DELETE takes exactly one filter, id=eq.<id>");
            return;
        }
        std::vector<MessageRow> deleted;
        if (!user->empty()) {
            auto row = context.store().delete_message(*user, *query.id);
            if (row.is_error()) {
                reply_store_refusal(response, row.error());
                return;
            }
            // No row means that nothing was deleted. The list stays empty and the reply is the
            // same as for the anonymous role.
            if (row.value())
                deleted.push_back(*row.value());
        }
        // The deleted row is sent back only when the client asks for it; otherwise the reply is
        // 204, whether or not a row went.
        if (request.get_header_value("Prefer").find("return=representation") != std::string::npos) {
            reply_json(response, 200, rows_as_json(deleted, asked->columns));
        } else {
            response.status = 204;
        }
    });

    // httplib tries handlers in the order they were added and this pattern matches `messages` too,
    // so it must stay below the GET for that table.
    server.Get(R"(/rest/v1/([^/]+))", [&](httplib::Request const& request, httplib::Response& response) {
        if (!api_key_accepted(request, response, context))
            return;
        reply_rest_error(response, 404, "PGRST205",
            "Could not find the table 'public." + std::string(request.matches[1]) + "' in the schema cache");
    });
}

} // namespace quorvel::server
