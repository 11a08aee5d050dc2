#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::server {

// The columns of the history table a client may read, filter or order by.
enum class MessageColumn {
    Id,
    TokensUsed,
    Style,
    Message,
    GeneratedText,
    CreatedAt,
};

// A text column matched, without regard to case, against a LIKE pattern whose escape character is `\`.
struct TextMatch {
    MessageColumn column{ MessageColumn::Message };
    std::string like_pattern;
};

struct MessageOrder {
    MessageColumn column{ MessageColumn::Id };
    bool descending{ false };
};

// Which of a user's rows a history read takes, in which order.
struct MessageQuery {
    std::optional<std::int64_t> id;
    std::vector<TextMatch> all_of;
    // Rows matching at least one of these (none: no such condition).
    std::vector<TextMatch> any_of;
    // Empty: by id. Rows that tie are ordered by id in the direction of the last ordering.
    std::vector<MessageOrder> order;
    std::optional<std::int64_t> limit;
    std::int64_t offset{ 0 };
};

} // namespace quorvel::server
