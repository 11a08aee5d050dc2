#pragma once

#include "base/json.h"
#include "core/outcome.h"
#include "engine/rewrite_engine.h"

#include <functional>
#include <string>

namespace httplib {
class Response;
struct Request;
} // namespace httplib

namespace quorvel::server {

// The client asked for the answer as Server-Sent Events.
bool wants_event_stream(httplib::Request const& request);

// What becomes of a rewrite that came to its end: counted and stored, and the answer's JSON; or why not.
using FinishRewrite = std::function<Outcome<Json>(RewriteResult const&)>;

// Answers with the rewrite as Server-Sent Events: "piece" events carrying the text as the engine writes it,
// "restart" when what was sent is void, then one "done" event carrying the whole JSON answer, or one "error"
// event with the message for the user. A rewrite whose reader leaves before its end is stopped and never
// finished. `finish` and the engine run on a thread of their own.
void reply_rewrite_stream(
    httplib::Response& response, RewriteEngine& engine, RewriteRequest request, FinishRewrite finish);

} // namespace quorvel::server
