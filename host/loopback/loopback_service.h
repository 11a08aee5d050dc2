#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/json.h"
#include "base/log_sink.h"
#include "base/result.h"

namespace quorvel::loopback {

class LoopbackListener;

// The "oauth" service: starts sign-in listeners on request and stops them.
class LoopbackService {
public:
    // site_url: the product site base URL; the built-in page loads its logo from site_url + "/logo.png".
    LoopbackService(std::string site_url, EventEmitter& events, LogSink log);
    // Stops every listener still running, without events, and waits for their threads.
    ~LoopbackService();

    LoopbackService(LoopbackService const&) = delete;
    LoopbackService& operator=(LoopbackService const&) = delete;

    // Starts a listener; config: {"ports": [..]?, "response": "..."?}. Answers its port.
    // "oauth://url" and "oauth://invalid-url" go to window_label.
    Result<std::uint16_t> start(std::optional<Json> const& config, std::string const& window_label);
    // Stops the listener on `port`.
    static Result<void> cancel(double port);

private:
    std::string m_site_url;
    EventEmitter& m_events;
    LogSink m_log;
    std::mutex m_lock;
    std::vector<std::unique_ptr<LoopbackListener>> m_listeners;
};

} // namespace quorvel::loopback
