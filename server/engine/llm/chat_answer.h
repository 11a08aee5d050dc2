#pragma once

#include "engine/rewrite_engine.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::server::chat {

// What one request came to: a rewrite, or an error and whether a looser answer format might still succeed.
struct Attempt {
    std::optional<RewriteResult> rewrite;
    std::string error;
    bool looser_format_may_help{ false };
};

// A 2xx reply: the rewrite in its first choice, found in what models wrap it in and checked. `sent_bytes`
// estimates the tokens when the reply does not count them; `looser_format_left` says whether a mismatch may be
// tried again with a looser answer format.
Attempt read_reply(RewriteRequest const& request, std::string const& model, std::size_t sent_bytes,
    std::string_view body, bool looser_format_left);

// A reply with another status: what the user can be told about it, briefly.
Attempt refused(long status, std::string_view body, std::string const& model);

} // namespace quorvel::server::chat
