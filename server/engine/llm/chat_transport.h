#pragma once

#include "base/result.h"

#include <chrono>
#include <functional>
#include <string>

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

// POSTs the JSON payload, asking again when the service says it is busy (429, 503) as long as the wait it asks
// for fits; failures to connect, time-outs and a busy service are errors in words for the user.
Result<Exchange> post_while_busy(Connection const& connection, RetryClock const& clock, std::string const& payload);

} // namespace chat
} // namespace quorvel::server
