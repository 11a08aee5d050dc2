#pragma once

#include <memory>
#include <mutex>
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

    // "start" {"config": {"ports": [..]?, "response": "..."?}?} -> the port;
    // "cancel" {"port": n} -> null. "oauth://url" and "oauth://invalid-url" go to window_label.
    Result<Json> handle(std::string_view command, Json const& arguments, std::string const& window_label);

private:
    Result<Json> start(Json const& arguments, std::string const& window_label);
    static Result<Json> cancel(Json const& arguments);

    std::string m_site_url;
    EventEmitter& m_events;
    LogSink m_log;
    std::mutex m_lock;
    std::vector<std::unique_ptr<LoopbackListener>> m_listeners;
};

} // namespace quorvel::loopback
