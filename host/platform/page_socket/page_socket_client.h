#pragma once

// The web process's end of the page socket, apart from WebKit so that it can be tested: sends the
// pages' requests, settles each with its answer and hands the host's scripts on. It never blocks
// the web process: what the socket does not take at once waits in a queue, written as the socket
// drains. A request is settled once: with the host's answer, or with an error envelope when it is
// too large, cannot be sent, or the connection ends before the answer. (One the host refuses
// silently stays unsettled while the connection lives, as WebKit's channel leaves it.) Once the
// connection has ended, requests are refused unsettled, so that the page sends them another way.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "platform/page_socket/page_socket_frames.h"

namespace quorvel::platform::page_socket {

class Client {
public:
    // Gets the answer's text: {"ok":...,"value":...}.
    using Settle = std::function<void(std::string const& answer)>;
    using RunScript = std::function<void(std::uint64_t page, std::string const& script)>;

    // Takes a connected stream socket and watches it on the thread's default main context.
    Client(UniqueFd fd, RunScript run_script);
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    bool connected() const { return static_cast<bool>(m_fd); }
    // `settle` may be called before this returns (a request too large, or one whose send ends the
    // connection) or from any later callback of the main loop; it may send further requests.
    // False, with `settle` never called, when the connection had already ended.
    [[nodiscard]] bool request(std::uint64_t page, std::string_view text, Settle settle);

private:
    static gboolean on_readable(gint fd, GIOCondition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition, gpointer self);
    void settle(std::uint32_t id, std::string const& answer);
    // Settles everything still waiting with an error.
    void close();

    UniqueFd m_fd;
    RunScript m_run_script;
    FrameReader m_reader;
    WriteQueue m_queue;
    guint m_read_source = 0;
    guint m_write_source = 0;
    std::uint32_t m_last_id = 0;
    // By request id; answers may come in any order.
    std::map<std::uint32_t, Settle> m_waiting;
};

} // namespace quorvel::platform::page_socket
