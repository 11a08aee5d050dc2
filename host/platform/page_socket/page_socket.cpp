#include "platform/page_socket/page_socket.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/unique_fd.h"
#include "bridge/answer_envelope.h"
#include "platform/page_socket/page_socket_frames.h"

namespace quorvel::platform {

struct PageSocket::Connection {
    // The main thread's alone.
    PageSocket* owner = nullptr;
    guint read_source = 0;
    page_socket::FrameReader reader;

    // Answers come from any thread; closing takes the same lock, so none writes to a closed fd.
    std::mutex lock;
    UniqueFd fd;
    page_socket::WriteQueue queue;
    // Watches for room in the socket while the queue holds anything.
    guint write_source = 0;
    // Nothing more goes out: a write failed or the queue overflowed.
    bool broken = false;

    // From any thread; never waits for the peer. False when the frame will not be sent.
    bool send(std::string frame)
    {
        std::lock_guard const guard(lock);
        if (!fd || broken)
            return false;
        switch (queue.send(fd.get(), std::move(frame))) {
        case page_socket::WriteQueue::Outcome::Sent:
            return true;
        case page_socket::WriteQueue::Outcome::Queued:
            // Attaching is safe from any thread; the source is dispatched on the main loop.
            if (write_source == 0)
                write_source = g_unix_fd_add(fd.get(), G_IO_OUT, on_writable, this);
            return true;
        case page_socket::WriteQueue::Outcome::Failed:
            break;
        }
        hang_up();
        return false;
    }

    // With the lock held. Our own read side then sees the end, and the main loop closes the
    // connection; the peer sees it too and settles what it still waits for.
    void hang_up()
    {
        broken = true;
        queue.clear();
        ::shutdown(fd.get(), SHUT_RDWR);
    }
};

namespace {

std::string system_error(std::string const& what)
{
    return what + ": " + std::strerror(errno);
}

Result<void> write_file(std::string const& path, std::span<unsigned char const> bytes)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return Error::from(system_error("cannot create " + path));
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto wrote = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return Error::from(system_error("cannot write " + path));
        written += static_cast<std::size_t>(wrote);
    }
    return {};
}

constexpr std::string_view folder_prefix = "quorvel-";
constexpr char const* extension_name = "libquorvel-page.so";
constexpr char const* socket_name = "socket";

// Whether a program still listens on `path`: a folder whose socket no one answers on was left by
// a run that ended without cleaning up (killed, or the machine went down).
bool listened_on(std::string const& path)
{
    auto address = page_socket::unix_address(path);
    if (!address)
        return true; // not ours to judge
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return true;
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0)
        return true;
    return errno != ECONNREFUSED && errno != ENOENT;
}

// Removes the folders earlier runs left in `parent`: only ours (our name, our user, a real
// folder), only the two files we put there, and only when no one listens on the socket.
void remove_stale_folders(std::string const& parent)
{
    GDir* listing = g_dir_open(parent.c_str(), 0, nullptr);
    if (listing == nullptr)
        return;
    while (char const* name = g_dir_read_name(listing)) {
        std::string_view entry(name);
        if (!entry.starts_with(folder_prefix) || entry.size() != folder_prefix.size() + 6)
            continue;
        auto folder = parent + "/" + name;
        struct stat info { };
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        auto socket_path = folder + "/" + socket_name;
        if (listened_on(socket_path))
            continue;
        ::unlink(socket_path.c_str());
        ::unlink((folder + "/" + extension_name).c_str());
        ::rmdir(folder.c_str()); // fails, and so keeps it, if anything else is in it
    }
    g_dir_close(listing);
}

} // namespace

Result<std::unique_ptr<PageSocket>> PageSocket::open(std::span<unsigned char const> extension)
{
    std::unique_ptr<PageSocket> socket(new PageSocket());
    std::string parent = g_get_user_runtime_dir();
    remove_stale_folders(parent);
    auto folder = parent + "/" + std::string(folder_prefix) + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return Error::from(system_error("cannot make a folder for the page socket"));
    socket->m_folder = folder;
    socket->m_extension_path = folder + "/" + extension_name;
    socket->m_socket_path = folder + "/" + socket_name;
    TRY(write_file(socket->m_extension_path, extension));

    auto address = page_socket::unix_address(socket->m_socket_path);
    if (!address)
        return Error::from("the page socket's path is too long: " + socket->m_socket_path);
    socket->m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket->m_listener < 0)
        return Error::from(system_error("cannot make the page socket"));
    if (::bind(socket->m_listener, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0
        || ::listen(socket->m_listener, 4) != 0)
        return Error::from(system_error("cannot listen on " + socket->m_socket_path));
    socket->m_listen_source = g_unix_fd_add(socket->m_listener, G_IO_IN, on_connect, socket.get());
    return socket;
}

PageSocket::~PageSocket()
{
    if (m_listen_source != 0)
        g_source_remove(m_listen_source);
    for (auto& [fd, connection] : m_connections) {
        if (connection->read_source != 0)
            g_source_remove(connection->read_source);
        std::lock_guard const guard(connection->lock);
        if (connection->write_source != 0)
            g_source_remove(connection->write_source);
        connection->write_source = 0;
        connection->queue.clear();
        connection->fd.reset();
        connection->owner = nullptr;
    }
    if (m_listener >= 0)
        ::close(m_listener);
    if (!m_socket_path.empty())
        ::unlink(m_socket_path.c_str());
    if (!m_extension_path.empty())
        ::unlink(m_extension_path.c_str());
    if (!m_folder.empty())
        ::rmdir(m_folder.c_str());
}

void PageSocket::add_page(void const* key, std::function<bool(std::uint64_t)> owns, Handler handler)
{
    m_pages[key] = Page{ std::move(owns), std::move(handler), {}, 0 };
}

void PageSocket::remove_page(void const* key)
{
    m_pages.erase(key);
}

bool PageSocket::run_script(void const* key, std::string const& script)
{
    auto page = m_pages.find(key);
    if (page == m_pages.end())
        return false;
    auto connection = page->second.connection.lock();
    if (!connection || page_socket::request_payload_size(script.size()) > page_socket::max_payload)
        return false;
    return connection->send(page_socket::encode_script(page->second.id, script));
}

gboolean PageSocket::on_connect(gint listener, GIOCondition, gpointer self)
{
    auto* socket = static_cast<PageSocket*>(self);
    for (;;) {
        UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer)
            return G_SOURCE_CONTINUE; // EAGAIN: no one else waiting
        // The folder is ours alone already; the peer's user is checked all the same.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
            || credentials.uid != ::getuid())
            continue;
        auto connection = std::make_shared<Connection>();
        connection->owner = socket;
        connection->fd = std::move(peer);
        auto fd = connection->fd.get();
        connection->read_source = g_unix_fd_add(fd, G_IO_IN, on_readable, connection.get());
        socket->m_connections[fd] = std::move(connection);
    }
}

gboolean PageSocket::on_readable(gint fd, GIOCondition, gpointer data)
{
    auto& connection = *static_cast<Connection*>(data);
    auto& socket = *connection.owner;
    char buffer[65536];
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return G_SOURCE_CONTINUE;
    if (got <= 0) {
        socket.close_connection(connection);
        return G_SOURCE_REMOVE;
    }
    connection.reader.append(buffer, static_cast<std::size_t>(got));
    // Held while requests run: a handler may answer at once, and the answer needs the connection.
    auto held = socket.m_connections.at(fd);
    while (auto frame = connection.reader.next()) {
        auto request = page_socket::decode_request(frame->payload);
        if (!request)
            continue;
        auto page = std::find_if(socket.m_pages.begin(), socket.m_pages.end(),
            [id = request->page](auto const& entry) { return entry.second.owns(id); });
        if (page == socket.m_pages.end())
            continue;
        if (frame->oversized) {
            held->send(
                page_socket::encode_answer(request->id, bridge::failure_envelope(page_socket::request_too_large)));
            continue;
        }
        std::weak_ptr<Connection> weak = held;
        page->second.connection = held;
        page->second.id = request->page;
        auto handler = page->second.handler; // the call may change the table
        handler(std::move(request->text), [weak, id = request->id](std::string const& text) {
            if (auto connection = weak.lock()) {
                connection->send(page_socket::answer_payload_size(text.size()) > page_socket::max_payload
                        ? page_socket::encode_answer(id, bridge::failure_envelope(page_socket::answer_too_large))
                        : page_socket::encode_answer(id, text));
            }
        });
    }
    return G_SOURCE_CONTINUE;
}

gboolean PageSocket::on_writable(gint fd, GIOCondition, gpointer data)
{
    auto& connection = *static_cast<Connection*>(data);
    std::lock_guard const guard(connection.lock);
    auto outcome = connection.queue.flush(fd);
    if (outcome == page_socket::WriteQueue::Outcome::Queued)
        return G_SOURCE_CONTINUE;
    connection.write_source = 0;
    if (outcome == page_socket::WriteQueue::Outcome::Failed)
        connection.hang_up();
    return G_SOURCE_REMOVE;
}

void PageSocket::close_connection(Connection& connection)
{
    int fd = connection.fd.get();
    connection.read_source = 0; // the caller returns G_SOURCE_REMOVE
    {
        std::lock_guard const guard(connection.lock);
        if (connection.write_source != 0)
            g_source_remove(connection.write_source);
        connection.write_source = 0;
        connection.queue.clear();
        connection.fd.reset();
    }
    m_connections.erase(fd);
}

} // namespace quorvel::platform
