#pragma once

// A faster way for the page's requests than WebKit's own messages: a web extension in the web
// process (page_socket_extension.cpp) hands each request to this socket, and the answer comes back
// on it. Each round trip skips two of WebKit's thread hops and its message encoding, and takes a
// fraction of the time of a script message with a reply (make bench; figures in bench/README.md).
//
// The socket and the extension live in a folder of our own (mode 0700) in the user's runtime
// folder, made at start and removed at the end; only processes of the same user may connect.
//
// Nothing here blocks: a web process that stops reading (a long script, a stopped process) must
// not freeze the window. What the socket does not take at once waits in the connection's queue,
// written as the socket drains; a connection whose queue passes max_queued is closed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include <glib.h>

#include "base/result.h"

namespace quorvel::platform {

class PageSocket {
public:
    // Answers one request, once, from any thread.
    using Answer = std::function<void(std::string text)>;
    using Handler = std::function<void(std::string text, Answer answer)>;

    // Writes `extension` (the web extension's shared object) into a new private folder and
    // listens beside it. Called on the main thread; everything after runs on the main loop.
    static Result<std::unique_ptr<PageSocket>> open(std::span<unsigned char const> extension);
    ~PageSocket();
    PageSocket(PageSocket const&) = delete;
    PageSocket& operator=(PageSocket const&) = delete;

    // For the web context: where the extension is, and its initialization data.
    std::string const& extension_folder() const { return m_folder; }
    std::string const& socket_path() const { return m_socket_path; }

    // A request goes to the handler whose `owns` accepts its WebKit page id, asked when it
    // arrives (a page's id changes when its web process is replaced); a request no one owns is
    // never answered. `key` names the entry for remove_page.
    void add_page(void const* key, std::function<bool(std::uint64_t page)> owns, Handler handler);
    void remove_page(void const* key);
    // Sends `script` to be run in the page of `key`, over the connection its last request came
    // by. False when there is none (no request yet, or its web process has gone), or the script is
    // larger than a frame may be: the caller then uses WebKit's own way. Never waits.
    bool run_script(void const* key, std::string const& script);

private:
    struct Connection;
    PageSocket() = default;
    static gboolean on_connect(gint fd, GIOCondition, gpointer self);
    static gboolean on_readable(gint fd, GIOCondition, gpointer connection);
    static gboolean on_writable(gint fd, GIOCondition, gpointer connection);
    void close_connection(Connection& connection);

    std::string m_folder;
    std::string m_extension_path;
    std::string m_socket_path;
    int m_listener = -1;
    guint m_listen_source = 0;
    std::map<int, std::shared_ptr<Connection>> m_connections;
    struct Page {
        std::function<bool(std::uint64_t)> owns;
        Handler handler;
        // Where its last request came from.
        std::weak_ptr<Connection> connection;
        std::uint64_t id = 0;
    };
    std::map<void const*, Page> m_pages;
};

} // namespace quorvel::platform
