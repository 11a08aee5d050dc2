/*
 * Holds a client connection to the compositor, plus two helpers that move selection text through a
 * descriptor against a deadline. Connection::open connects, listens to the registry and makes one
 * roundtrip, during which on_global fills two parallel vectors, m_globals and m_names. bind and
 * seat look interfaces up in those vectors, so they depend on that roundtrip having run.
 * Afterwards callers drive events with roundtrip, which has no time limit, or dispatch_until,
 * which has one.
 */
#include "platform/wayland/connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace quorvel::platform::wayland {

namespace {

// Clamped at zero because poll takes a negative timeout as "wait for ever". A deadline already
// passed gives 0, so poll still reports data that is ready but does not wait.
int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

Result<std::string> read_to_end(int fd, int timeout_ms)
{
    // One deadline covers the whole transfer: with 5000 ms, a first chunk that arrives after 3000
    // ms leaves 2000 ms for the rest.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{ fd, POLLIN, 0 };
        int polled = poll(&ready, 1, remaining_ms(deadline));
        // A signal only restarts the wait; the time left is computed anew, so repeated signals
        // cannot stretch it.
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return Error::from("the selection's owner did not send its text in time");
        auto count = read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return Error::from(std::string("cannot read the selection: ") + std::strerror(errno));
        // Zero bytes means that every writing end is closed. A copy of the writing end still open
        // in this process would keep this from happening and run the wait into the deadline.
        if (count == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

Result<void> write_all(int fd, std::string const& text, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t written = 0;
    // A write may take only part of the text, so each pass resumes at the offset reached so far.
    // Empty text skips the loop and succeeds without touching the descriptor.
    while (written < text.size()) {
        pollfd ready{ fd, POLLOUT, 0 };
        int polled = poll(&ready, 1, remaining_ms(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return Error::from("the reader took nothing in time");
        auto count = write(fd, text.data() + written, text.size() - written);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return Error::from(std::string("cannot write the selection: ") + std::strerror(errno));
        written += static_cast<std::size_t>(count);
    }
    return {};
}

void Connection::on_global(void* data, wl_registry*, std::uint32_t name, char const* interface, std::uint32_t version)
{
    auto* self = static_cast<Connection*>(data);
    // The name is stored as a string because the event's argument lives only as long as this
    // callback. Both vectors grow together: index i in one must describe the same global as index
    // i in the other.
    self->m_globals.push_back(Global{ interface, version });
    self->m_names.push_back(name);
}

void Connection::on_global_remove(void*, wl_registry*, std::uint32_t)
{
    // A global going away while we run (a seat unplugged) fails the request that uses it.
}

Result<std::unique_ptr<Connection>> Connection::open()
{
    std::unique_ptr<Connection> connection(new Connection());
    connection->m_display = wl_display_connect(nullptr);
    if (connection->m_display == nullptr)
        return Error::from("cannot connect to the Wayland display (is WAYLAND_DISPLAY set?)");
    static wl_registry_listener const listener{ &Connection::on_global, &Connection::on_global_remove };
    connection->m_registry = wl_display_get_registry(connection->m_display);
    // The listener keeps the raw address of the Connection. It lives on the heap, so handing the
    // unique_ptr to the caller leaves that address valid.
    wl_registry_add_listener(connection->m_registry, &listener, connection.get());
    TRY(connection->roundtrip());
    return connection;
}

Connection::~Connection()
{
    // open also ends up here when connecting failed, with nothing to release. Otherwise the
    // proxies go before the display they belong to, and the flush sends requests still buffered
    // before the disconnect.
    if (m_display == nullptr)
        return;
    // Objects that callers bound are theirs to destroy; the compositor drops whatever a
    // client leaves behind when it goes.
    if (m_seat != nullptr)
        wl_seat_destroy(m_seat);
    if (m_registry != nullptr)
        wl_registry_destroy(m_registry);
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

Result<void> Connection::roundtrip()
{
    if (wl_display_roundtrip(m_display) < 0)
        return Error::from(std::string("the Wayland connection failed: ") + std::strerror(errno));
    return {};
}

// Handles one batch of events, not all of them until the deadline. An interrupted wait also
// returns true with nothing dispatched, so callers should test their own condition again and call
// in a loop.
Result<bool> Connection::dispatch_until(std::chrono::steady_clock::time_point deadline)
{
    // wl_display_dispatch would wait for ever: the wait is ours, so that it can end.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0)
            return Error::from(std::string("the Wayland connection failed: ") + std::strerror(errno));
    }
    // Requests sit in a client-side buffer until flushed; without this the compositor might never
    // see the one whose answer is awaited.
    wl_display_flush(m_display);
    pollfd ready{ wl_display_get_fd(m_display), POLLIN, 0 };
    int polled = poll(&ready, 1, remaining_ms(deadline));
    if (polled <= 0) {
        // A successful prepare_read must be paired with read_events or cancel_read, or other
        // threads reading this display would wait on us.
        wl_display_cancel_read(m_display);
        if (polled < 0 && errno != EINTR)
            return Error::from(std::string("the Wayland connection failed: ") + std::strerror(errno));
        return polled < 0;
    }
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0)
        return Error::from(std::string("the Wayland connection failed: ") + std::strerror(errno));
    return true;
}

void* Connection::bind(wl_interface const* interface, std::uint32_t version)
{
    for (std::size_t i = 0; i < m_globals.size(); ++i) {
        if (m_globals[i].interface == interface->name) {
            // Binding above the announced version is a protocol error, hence the smaller of the
            // two: asking for 2 gives 2 where 7 is announced, and 1 where 1 is announced.
            auto chosen = std::min(version, m_globals[i].version);
            return wl_registry_bind(m_registry, m_names[i], interface, chosen);
        }
    }
    return nullptr;
}

wl_seat* Connection::seat()
{
    // Bound on first use and kept, so later calls share one proxy that the destructor releases. A
    // missing seat is not remembered, and the next call searches again.
    if (m_seat == nullptr)
        m_seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    return m_seat;
}

} // namespace quorvel::platform::wayland
