#include "core/http_support.h"
#include "core/server_context.h"

#include <array>
#include <httplib.h>

namespace quorvel::server {

bool api_key_accepted(httplib::Request const& request, httplib::Response& response, ServerContext& context);

namespace {

constexpr std::array<std::string_view, 4> message_columns{ "id", "tokens_used", "style", "created_at" };

// The columns named by a "select" parameter, or the first unknown one as an error.
Result<std::vector<std::string>> selected_columns(std::string const& select)
{
    std::vector<std::string> columns;
    std::string current;
    auto finish = [&]() -> Result<void> {
        if (current.empty())
            return {};
        if (current == "*") {
            columns.insert(columns.end(), message_columns.begin(), message_columns.end());
        } else if (std::find(message_columns.begin(), message_columns.end(), current) == message_columns.end()) {
            return Error::from(current);
        } else {
            columns.push_back(current);
        }
        current.clear();
        return {};
    };
    for (char c : select.empty() ? std::string("*") : select) {
        if (c == ',') {
            TRY(finish());
        } else if (c != ' ') {
            current += c;
        }
    }
    TRY(finish());
    return columns;
}

Json column_value(MessageRow const& row, std::string const& column)
{
    if (column == "id")
        return row.id;
    if (column == "tokens_used")
        return row.tokens_used ? Json(*row.tokens_used) : Json(nullptr);
    if (column == "style")
        return row.style;
    return rfc3339(row.created_at);
}

} // namespace

void add_rest_routes(httplib::Server& server, ServerContext& context)
{
    // The history table, with the hosted service's row rule: a user reads only their own rows.
    server.Get("/rest/v1/messages", [&](httplib::Request const& request, httplib::Response& response) {
        if (!api_key_accepted(request, response, context))
            return;
        auto token = bearer_token(request);
        if (!token) {
            reply_rest_error(response, 401, "PGRST302", "Anonymous access is disabled");
            return;
        }
        auto caller = context.data_caller(*token);
        if (caller.is_error()) {
            reply_rest_error(response, caller.error().status, caller.error().code, caller.error().message);
            return;
        }
        auto columns = selected_columns(request.get_param_value("select"));
        if (columns.is_error()) {
            reply_rest_error(response, 400, "42703", "column messages." + columns.error().message + " does not exist");
            return;
        }
        // The anonymous role owns no rows.
        if (!caller.value()) {
            reply_json(response, 200, Json::array());
            return;
        }
        auto rows = context.store().messages_of(caller.value()->user.id);
        if (rows.is_error()) {
            reply_rest_error(
                response, rows.error().status, rows.error().status == 503 ? "PGRST000" : "XX000", rows.error().message);
            return;
        }
        Json answer = Json::array();
        for (auto const& row : rows.value()) {
            Json item = Json::object();
            for (auto const& column : columns.value())
                item[column] = column_value(row, column);
            answer.push_back(std::move(item));
        }
        reply_json(response, 200, answer);
    });

    server.Get(R"(/rest/v1/([^/]+))", [&](httplib::Request const& request, httplib::Response& response) {
        if (!api_key_accepted(request, response, context))
            return;
        reply_rest_error(response, 404, "PGRST205",
            "Could not find the table 'public." + std::string(request.matches[1]) + "' in the schema cache");
    });
}

} // namespace quorvel::server
