#pragma once

#include "base/result.h"
#include "core/message_query.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::server {

// A request of the data service's table API on the history table, in the URL grammar its client
// library writes: `select=`, `order=`, `limit=`, `offset=`, column filters (`id=eq.N`,
// `message=ilike.*word*`) and an `or=(...)` group of them.
struct MessageRequest {
    std::vector<MessageColumn> columns;
    MessageQuery query;
};

// Each order term and filter makes a statement of its own, so a request may carry only a few.
constexpr std::size_t max_order_terms = 4;
constexpr std::size_t max_text_filters = 6;

// The failure names the parameter and what is wrong with it; the service answers it with 400.
Result<MessageRequest> parse_message_request(std::vector<std::pair<std::string, std::string>> const& parameters);

char const* column_name(MessageColumn column);

// The grammar's like pattern (`*` for any run of characters, `\` making the next character literal)
// as an SQL LIKE pattern escaped with `\`, so that `%` and `_` given after `\` match themselves.
std::string like_pattern(std::string const& grammar_pattern);

} // namespace quorvel::server
