#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/events.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "loopback/callback_page.h"
#include "loopback/loopback_socket.h"

namespace quorvel::loopback {

struct ListenerSettings {
    std::optional<std::vector<std::uint16_t>> ports; // tried in order; none: the system picks one
    std::optional<std::string> response; // a custom page
};

struct ListenerContext {
    EventEmitter& events;
    LogSink log;
    std::string site_url;
    std::string window_label; // where the events go
    // How long one connection may take to send its request or to take the answer. Reads have
    // to end: a connection that sends nothing would otherwise hold up the real redirect.
    std::chrono::milliseconds io_timeout{ std::chrono::seconds(3) };
};

// A one-shot HTTP listener on 127.0.0.1 that turns the browser's redirect into "oauth://url".
// It serves connections one at a time on a thread of its own until it captures an address.
class LoopbackListener {
public:
    static Result<std::unique_ptr<LoopbackListener>> create(ListenerSettings settings, ListenerContext context);

    // Stops the thread if it still runs (without an event) and waits for it.
    ~LoopbackListener();

    LoopbackListener(LoopbackListener const&) = delete;
    LoopbackListener& operator=(LoopbackListener const&) = delete;

    std::uint16_t port() const { return m_port; }
    bool has_stopped() const { return m_stopped.load(); }

private:
    LoopbackListener(UniqueFd socket, std::uint16_t port, WakePipe wake, PageSource page, ListenerContext context);

    enum class Wait { Ready, TimedOut, Stopped };

    void run();
    Wait wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) const;
    // An address (maybe empty) when the listener is to stop.
    std::optional<std::string> serve(UniqueFd connection);
    // False when the listener was stopped meanwhile.
    bool write_answer(int connection, std::string_view answer, std::chrono::steady_clock::time_point deadline);
    void finish(std::string const& address);

    UniqueFd m_socket;
    std::uint16_t m_port;
    WakePipe m_wake;
    PageSource m_page;
    ListenerContext m_context;
    std::atomic<bool> m_stopped{ false };
    std::thread m_thread;
};

} // namespace quorvel::loopback
