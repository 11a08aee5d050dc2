#include "platform/page_socket/page_socket_client.h"

#include <fcntl.h>
#include <glib-unix.h>

#include <array>
#include <cerrno>
#include <utility>

#include "bridge/answer_envelope.h"

namespace quorvel::platform::page_socket {

Client::Client(UniqueFd fd, RunScript run_script)
    : m_fd(std::move(fd))
    , m_run_script(std::move(run_script))
{
    if (!m_fd)
        return;
    // Writes never wait (MSG_DONTWAIT) and reads follow readiness; this keeps a stray blocking
    // call from waiting either.
    auto flags = ::fcntl(m_fd.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK);
    m_read_source = g_unix_fd_add(m_fd.get(), G_IO_IN, on_readable, this);
}

Client::~Client()
{
    if (m_read_source != 0)
        g_source_remove(m_read_source);
    if (m_write_source != 0)
        g_source_remove(m_write_source);
}

bool Client::request(std::uint64_t page, std::string_view text, Settle settle)
{
    if (!m_fd)
        return false;
    if (request_payload_size(text.size()) > max_payload) {
        settle(bridge::failure_envelope(request_too_large));
        return true;
    }
    // 0 marks the host's scripts; an id still waiting after the counter wrapped is skipped.
    do
        ++m_last_id;
    while (m_last_id == 0 || m_waiting.contains(m_last_id));
    auto id = m_last_id;
    // Waiting before it is sent, so that a failed send settles it with the rest.
    m_waiting.emplace(id, std::move(settle));
    switch (m_queue.send(m_fd.get(), encode_request(id, page, text))) {
    case WriteQueue::Outcome::Sent:
        break;
    case WriteQueue::Outcome::Queued:
        if (m_write_source == 0)
            m_write_source = g_unix_fd_add(m_fd.get(), G_IO_OUT, on_writable, this);
        break;
    case WriteQueue::Outcome::Failed:
        // Some of it may have gone out: settled as lost with the rest, never sent twice.
        close();
        break;
    }
    return true;
}

gboolean Client::on_readable(gint fd, GIOCondition, gpointer self)
{
    auto& client = *static_cast<Client*>(self);
    std::array<char, 65536> buffer; // not cleared: on the path of every answer, and read fills it
    auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return G_SOURCE_CONTINUE;
    if (got <= 0) {
        client.m_read_source = 0; // removed by returning
        client.close();
        return G_SOURCE_REMOVE;
    }
    client.m_reader.append(buffer.data(), static_cast<std::size_t>(got));
    // A script or a settled promise runs the page's code, which may send, and a failed send
    // closes the connection.
    while (client.connected()) {
        auto frame = client.m_reader.next();
        if (!frame)
            break;
        if (is_script(frame->payload)) {
            // The host runs larger scripts WebKit's way; one over the limit here is not whole.
            if (auto script = decode_request(frame->payload); script && !frame->oversized)
                client.m_run_script(script->page, script->text);
            continue;
        }
        auto answer = decode_answer(frame->payload);
        if (!answer)
            continue;
        if (frame->oversized)
            client.settle(answer->id, bridge::failure_envelope(answer_too_large));
        else
            client.settle(answer->id, answer->text);
    }
    if (client.connected())
        return G_SOURCE_CONTINUE;
    client.m_read_source = 0;
    return G_SOURCE_REMOVE;
}

gboolean Client::on_writable(gint fd, GIOCondition, gpointer self)
{
    auto& client = *static_cast<Client*>(self);
    auto outcome = client.m_queue.flush(fd);
    if (outcome == WriteQueue::Outcome::Queued)
        return G_SOURCE_CONTINUE;
    client.m_write_source = 0; // removed by returning
    if (outcome == WriteQueue::Outcome::Failed)
        client.close();
    return G_SOURCE_REMOVE;
}

void Client::settle(std::uint32_t id, std::string const& answer)
{
    // Out of the table before the page's code runs: it may send, and so change the table.
    auto waiting = m_waiting.extract(id);
    if (waiting)
        waiting.mapped()(answer);
}

void Client::close()
{
    if (!m_fd)
        return;
    if (m_read_source != 0)
        g_source_remove(m_read_source);
    if (m_write_source != 0)
        g_source_remove(m_write_source);
    m_read_source = 0;
    m_write_source = 0;
    m_fd.reset();
    m_queue.clear();
    auto lost = bridge::failure_envelope(connection_lost);
    // Taken out first: a settled page may send again, which is now refused for WebKit's way.
    for (auto& [id, pending] : std::exchange(m_waiting, {}))
        pending(lost);
}

} // namespace quorvel::platform::page_socket
