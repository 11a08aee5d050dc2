#pragma once

#include "base/result.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::server {

// How the engine waits before asking a busy service again; tests give one that only pretends to wait.
struct RetryClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;

    static RetryClock real();
};

namespace chat {

struct Connection {
    std::string endpoint; // the full chat-completions URL
    std::string api_key; // empty: no Authorization header
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds answer_timeout; // the whole exchange, connecting included
};

struct Exchange {
    long status{ 0 };
    std::string body;
    std::chrono::seconds retry_after{ 0 }; // what the service asked for; 0 when it did not say
};

// Takes a 2xx answer's body as it arrives, for answers that are streamed.
struct BodyReader {
    std::function<void(std::string_view)> data;
    // Asked every few milliseconds; true closes the request, and the exchange ends with rewrite_stopped.
    std::function<bool()> stopped;
};

// POSTs the JSON payload, asking again when the service says it is busy (429, 503) as long as the wait it asks
// for fits; failures to connect, time-outs and a busy service are errors in words for the user.
// With a reader, a 2xx body goes to it as it arrives (and is kept in the exchange as well).
Result<Exchange> post_while_busy(Connection const& connection, RetryClock const& clock, std::string const& payload,
    BodyReader const* reader = nullptr);

} // namespace chat
} // namespace quorvel::server
