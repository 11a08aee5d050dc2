/*
 * Waits on a loopback port for a browser to deliver a sign-in address, then emits it as an event.
 * create binds the port and starts a thread that runs run, which accepts one connection at a time
 * and passes it to serve until an address arrives or a stop is requested. All waiting goes through
 * wait_for, which also watches the wake pipe, so the destructor can end the thread by writing one
 * byte and joining it. The thread uses the listener's members directly, so the object must outlive
 * it.
 */
#include "loopback/loopback_listener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback/captured_address.h"
#include "loopback/request_head.h"
#include "loopback/request_outcome.h"

namespace quorvel::loopback {

namespace {

#ifdef MSG_NOSIGNAL
// A browser may close the connection before it has the page; that must not end the process.
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0; // the socket carries SO_NOSIGPIPE instead
#endif

// After a failed accept (out of descriptors, say) the socket stays readable; pausing keeps
// the loop from spinning on it.
constexpr auto accept_retry_pause = std::chrono::milliseconds(100);

// Rounds up, so that 0.4 ms left becomes 1 and not 0, which would make poll return at once and
// spin. Long waits are cut to a minute: with 90 s left this gives 60000, and wait_for goes round
// again for the rest.
int poll_timeout(std::chrono::steady_clock::duration remaining)
{
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(milliseconds, 0, 60'000));
}

// Closing with unread bytes in the receive buffer resets the connection, and a reset can make
// the browser drop the page it has not read yet; so take in whatever else the client sent.
void close_gently(UniqueFd connection)
{
    ::shutdown(connection.get(), SHUT_WR);
    std::array<char, 4096> discard{};
    for (int round = 0; round < 16; ++round) {
        if (::recv(connection.get(), discard.data(), discard.size(), 0) <= 0)
            break;
    }
}

} // namespace

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::create(ListenerSettings settings, ListenerContext context)
{
    // No list at all means port 0, which lets the system choose a free port; a list that is
    // present but empty is an error.
    auto ports = settings.ports.value_or(std::vector<std::uint16_t>{ 0 });
    if (ports.empty())
        return Error::from("no port to listen on");

    UniqueFd socket;
    std::optional<Error> last_error;
    for (auto candidate : ports) {
        auto bound = listen_on_loopback(candidate);
        if (bound.is_ok()) {
            socket = bound.release_value();
            break;
        }
        last_error = bound.release_error();
    }
    // The list had at least one port, so without a socket there must be a last error to return.
    if (!socket)
        return *last_error;

    // Asked of the socket itself, because with port 0 the real number is known only after binding.
    auto port = TRY(bound_port(socket.get()));
    auto wake = TRY(make_wake_pipe());
    // From here on the log can be called without checking that it is set.
    if (!context.log)
        context.log = [](std::string_view) {};
    // Copies the site URL out before the context is moved into the listener below.
    PageSource page{ .site_url = context.site_url, .response = std::move(settings.response) };

    std::unique_ptr<LoopbackListener> listener(
        new LoopbackListener(std::move(socket), port, std::move(wake), std::move(page), std::move(context)));
    try {
        // The raw pointer stays good when the unique_ptr is handed to the caller, since the
        // listener itself doesn't move.
        listener->m_thread = std::thread([raw = listener.get()] { raw->run(); });
    } catch (std::system_error const& error) {
        return Error::from(error.what());
    }
    return listener;
}

LoopbackListener::LoopbackListener(
    UniqueFd socket, std::uint16_t port, WakePipe wake, PageSource page, ListenerContext context)
    : m_socket(std::move(socket))
    , m_port(port)
    , m_wake(std::move(wake))
    , m_page(std::move(page))
    , m_context(std::move(context))
{
}

LoopbackListener::~LoopbackListener()
{
    // True when the thread could not be started in create; there is nothing to wake or join then.
    if (!m_thread.joinable())
        return;
    char const wake_byte = 1;
    if (::write(m_wake.write_end.get(), &wake_byte, 1) != 1)
        m_context.log("Error stopping the sign-in listener: " + os_error_text(errno));
    m_thread.join();
}

LoopbackListener::Wait LoopbackListener::wait_for(
    int fd, short events, std::chrono::steady_clock::time_point deadline) const
{
    while (true) {
        std::array<pollfd, 2> watched{ { { fd, events, 0 }, { m_wake.read_end.get(), POLLIN, 0 } } };
        int timeout = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            auto remaining = deadline - std::chrono::steady_clock::now();
            if (remaining <= std::chrono::steady_clock::duration::zero())
                return Wait::TimedOut;
            timeout = poll_timeout(remaining);
        }
        int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready == -1 && errno == EINTR)
            continue;
        // Checked before the other descriptor, so a stop wins over a connection that is ready at
        // the same moment. The byte is never read from the pipe, so later waits see the stop as
        // well.
        if (watched[1].revents != 0)
            return Wait::Stopped;
        // On a poll failure the read or write that follows reports the error itself.
        if (ready == -1 || watched[0].revents != 0)
            return Wait::Ready;
    }
}

// The captured value has three states: nothing means keep listening, an empty string means stop
// without an event, and other text is the address to report.
void LoopbackListener::run()
{
    std::optional<std::string> captured;
    while (!captured) {
        if (wait_for(m_socket.get(), POLLIN, std::chrono::steady_clock::time_point::max()) == Wait::Stopped)
            break;
        auto connection = accept_connection(m_socket.get());
        if (connection.is_error()) {
            m_context.log("Error reading incoming connection: " + connection.error().message);
            // A pause that a stop can cut short: both watched descriptors are the wake pipe, so
            // otherwise it simply times out after 100 ms.
            if (wait_for(m_wake.read_end.get(), POLLIN, std::chrono::steady_clock::now() + accept_retry_pause)
                == Wait::Stopped)
                break;
            continue;
        }
        // A successful accept may still hold no connection; the loop then goes back to waiting.
        if (connection.value())
            captured = serve(connection.release_value());
    }

    // Closed before the event goes out, so that whoever receives it finds the port closed.
    m_socket.reset();
    if (captured)
        finish(*captured);
    // Set last, so that a true value means the port is closed and the event has been attempted.
    m_stopped.store(true);
}

std::optional<std::string> LoopbackListener::serve(UniqueFd connection)
{
    // One deadline covers both reading the request and writing the answer, so a slow read leaves
    // less time for the write.
    auto deadline = std::chrono::steady_clock::now() + m_context.io_timeout;
    std::string bytes(max_request_bytes, '\0');
    switch (wait_for(connection.get(), POLLIN, deadline)) {
    case Wait::Stopped:
        return std::string();
    case Wait::TimedOut:
        m_context.log("Error reading incoming connection: " + os_error_text(ETIMEDOUT));
        // The buffer still holds its filler NULs, which must not be taken for a request; the empty
        // text goes through the usual choice of outcome.
        bytes.clear();
        break;
    case Wait::Ready: {
        // The request is taken from this single read and cut to the bytes received; whatever
        // arrives later isn't parsed.
        auto received = ::recv(connection.get(), bytes.data(), bytes.size(), 0);
        if (received < 0) {
            m_context.log("Error reading incoming connection: " + os_error_text(errno));
            received = 0;
        }
        bytes.resize(static_cast<std::size_t>(received));
        break;
    }
    }

    auto outcome = respond_to_request(bytes, m_page, m_port, m_context.log);
    if (!outcome.answer.empty()) {
        // False means a stop was requested, and the empty string passes that on to run.
        if (!write_answer(connection.get(), outcome.answer, deadline))
            return std::string();
        close_gently(std::move(connection));
    }
    return outcome.captured_address;
}

// Returns false only for a stop. A timeout or a send error is logged and returns true, so one
// failed browser connection doesn't end the listener.
bool LoopbackListener::write_answer(
    int connection, std::string_view answer, std::chrono::steady_clock::time_point deadline)
{
    while (!answer.empty()) {
        switch (wait_for(connection, POLLOUT, deadline)) {
        case Wait::Stopped:
            return false;
        case Wait::TimedOut:
            m_context.log("Error writing the sign-in page: " + os_error_text(ETIMEDOUT));
            return true;
        case Wait::Ready:
            break;
        }
        auto sent = ::send(connection, answer.data(), answer.size(), send_flags);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            m_context.log("Error writing the sign-in page: " + os_error_text(errno));
            return true;
        }
        // send may take only part of the answer: if 1000 of 3000 bytes went out, the loop waits
        // again and sends the other 2000.
        answer.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void LoopbackListener::finish(std::string const& address)
{
    // Empty after a stop, which must not reach the window as an event.
    if (address.empty())
        return;
    auto checked = check_absolute_url(address);
    auto event = checked.is_ok() ? "oauth://url" : "oauth://invalid-url";
    // The payload is the address itself or, for text that doesn't parse, the URL parser's message.
    auto payload = checked.is_ok() ? address : checked.error().message;
    auto emitted = m_context.events.emit(event, m_context.window_label, Json(payload));
    if (emitted.is_error())
        m_context.log(std::string("Error emitting ") + event + " event: " + emitted.error().message);
}

} // namespace quorvel::loopback
