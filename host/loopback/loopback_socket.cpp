#include "loopback/loopback_socket.h"

#include <array>
#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::loopback {

namespace {

Error last_os_error()
{
    return Error::from(os_error_text(errno));
}

// Every descriptor is made close-on-exec (and non-blocking) as it is created: set a moment later,
// a program that another thread starts in between would keep the port open.
constexpr int socket_flags = SOCK_CLOEXEC | SOCK_NONBLOCK;

Result<void> set_flags([[maybe_unused]] int fd)
{
#ifdef SO_NOSIGPIPE
    // Where send() has no MSG_NOSIGNAL, the socket itself must not raise SIGPIPE.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == -1)
        return last_os_error();
#endif
    return {};
}

sockaddr_in loopback_address(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::string os_error_text(int error)
{
    return std::system_category().message(error);
}

Result<UniqueFd> listen_on_loopback(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | socket_flags, 0));
    if (!socket)
        return last_os_error();
    TRY(set_flags(socket.get()));
    // The listener closes its connections first, so they linger in TIME_WAIT on its port;
    // without this a fixed port could not be listened on again for a minute after a sign-in.
    int on = 1;
    if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1)
        return last_os_error();
    auto address = loopback_address(port);
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == -1)
        return last_os_error();
    if (::listen(socket.get(), SOMAXCONN) == -1)
        return last_os_error();
    return socket;
}

Result<std::uint16_t> bound_port(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == -1)
        return last_os_error();
    return ntohs(address.sin_port);
}

Result<UniqueFd> accept_connection(int listening_socket)
{
    UniqueFd connection(::accept4(listening_socket, nullptr, nullptr, socket_flags));
    if (!connection) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return UniqueFd();
        return last_os_error();
    }
    TRY(set_flags(connection.get()));
    return connection;
}

Result<WakePipe> make_wake_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) == -1)
        return last_os_error();
    return WakePipe{ UniqueFd(ends[0]), UniqueFd(ends[1]) };
}

Result<void> send_to_loopback(std::uint16_t port, std::string_view bytes)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return last_os_error();
    auto address = loopback_address(port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == -1)
        return last_os_error();
#ifdef MSG_NOSIGNAL
    int flags = MSG_NOSIGNAL;
#else
    int flags = 0;
    int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    auto sent = ::send(socket.get(), bytes.data(), bytes.size(), flags);
    if (sent < 0)
        return last_os_error();
    if (static_cast<std::size_t>(sent) != bytes.size())
        return Error::from("the connection took only part of the message");
    return {};
}

} // namespace quorvel::loopback
