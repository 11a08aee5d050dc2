#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "local_server/service_address.h"

namespace quorvel::local_server {

struct ProbeResult {
    enum class Answer {
        // Nothing listens there.
        Nothing,
        // This install's server, taking this build's key.
        Ours,
        // Something else holds the port: not our server, ours with another key (it would refuse
        // every request), or a server of another account or install, which must see nothing of ours.
        Other,
    };
    Answer answer = Answer::Nothing;
    // For the log: what was found instead of our server.
    std::string detail;
};

// What an answer to the probe's challenge (this install's proof for a fresh nonce, asked with the
// build's key) says: our server gives the proof that `expected` is; `where` names the port for the log.
ProbeResult judge_answer(
    long status, std::string_view body, std::optional<std::string> const& expected, std::string const& where);

// Asks the address once; waits no longer than `timeout` for an answer. `secret` reads this
// install's secret, which only the answer of our server can prove it holds.
ProbeResult probe_server(LoopbackAddress const& address, std::string const& anon_key,
    std::function<Result<std::string>()> const& secret, std::chrono::milliseconds timeout);

} // namespace quorvel::local_server
