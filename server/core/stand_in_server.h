#pragma once

#include "base/log_sink.h"
#include "core/server_context.h"

#include <memory>

namespace httplib {
class Server;
}

namespace quorvel::server {

// The HTTP front: every route, cross-origin answers for the web view, one log line per request.
class StandInServer {
public:
    StandInServer(ServerSettings settings, AccountStore& store, RewriteEngine& engine, LogSink log);
    ~StandInServer();

    // Binds `host` (port 0: any free port) and answers the bound port.
    Result<int> bind(std::string const& host, int port);
    // Serves until stop(); blocks.
    void serve();
    void stop();

private:
    ServerContext m_context;
    std::unique_ptr<httplib::Server> m_server;
    LogSink m_log;
    // The bound port, which every request's Host must name.
    int m_port{ 0 };
};

} // namespace quorvel::server
