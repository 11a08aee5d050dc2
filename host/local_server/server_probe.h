#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "local_server/service_address.h"

namespace quorvel::local_server {

struct ProbeResult {
    enum class Answer {
        // Nothing listens there.
        Nothing,
        // A server of ours, taking this build's key.
        Ours,
        // Something else holds the port (or ours, with another key: it would refuse every request).
        Other,
    };
    Answer answer = Answer::Nothing;
    // For the log: what was found instead of our server.
    std::string detail;
};

// Whether an answer to the probe (an auth user look-up with the build's key and no session) is
// our server's: it takes the key and refuses the missing session in the auth service's shape.
bool is_our_answer(long status, std::string_view body);

// Asks the address once; waits no longer than `timeout` for an answer.
ProbeResult probe_server(
    LoopbackAddress const& address, std::string const& anon_key, std::chrono::milliseconds timeout);

} // namespace quorvel::local_server
