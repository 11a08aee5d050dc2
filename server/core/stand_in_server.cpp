#include "core/stand_in_server.h"

#include "core/http_support.h"
#include "core/local_trust.h"
#include "core/server_options.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quorvel::server {

namespace {

// Set when a request arrives, read when its log line is written; one worker thread serves a request.
thread_local std::chrono::steady_clock::time_point request_started;

// Where the desktop app's page runs.
constexpr std::string_view app_origin = "quorvel://localhost";

} // namespace

StandInServer::StandInServer(ServerSettings settings, AccountStore& store, RewriteEngine& engine, LogSink log)
    : m_context(std::move(settings), store, engine)
    , m_server(std::make_unique<httplib::Server>())
    , m_log(std::move(log))
{
    auto& server = *m_server;
    // A stop waits for idle kept-alive connections to time out; the app restarts its server when
    // the writing model changes, and that must not take seconds.
    server.set_keep_alive_timeout(1);
    server.set_pre_routing_handler([this](httplib::Request const& request, httplib::Response& response) {
        request_started = std::chrono::steady_clock::now();
        auto const& settings = m_context.settings();
        // Only what is meant for this server on this machine: a page elsewhere whose name was made
        // to resolve to 127.0.0.1 (DNS rebinding) sends its own name, and is turned away here.
        if (!settings.shared) {
            if (!request.has_header("Host")) {
                reply_api_error(response, 400, "A request needs a Host header");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!host_allowed(request.get_header_value("Host"), m_port, m_context.public_url())) {
                reply_api_error(response, 421, "This server answers only for its own loopback address");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // The client page runs at its own origin and sends bearer headers, never cookies. Only the
        // app's page and the origins the server is told of are answered; the outbox and the app's
        // proof never go to another origin.
        auto origin = request.get_header_value("Origin");
        auto const& allowed = settings.allowed_origins;
        bool const granted = !origin.empty() && !request.path.starts_with("/dev/")
            && ((!settings.shared && origin == app_origin)
                || std::find(allowed.begin(), allowed.end(), origin) != allowed.end());
        response.set_header("Vary", "Origin");
        if (granted)
            response.set_header("Access-Control-Allow-Origin", origin);
        if (request.method == "OPTIONS") {
            response.status = 204;
            if (!granted)
                return httplib::Server::HandlerResponse::Handled;
            response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            auto asked = request.get_header_value("Access-Control-Request-Headers");
            response.set_header("Access-Control-Allow-Headers",
                asked.empty() ? "authorization, apikey, content-type, refresh-token, x-client-info" : asked);
            response.set_header("Access-Control-Max-Age", "86400");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The path only: queries carry codes and tokens, which never reach the log.
    server.set_logger([this](httplib::Request const& request, httplib::Response const& response) {
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_started);
        auto tenths = std::lround(elapsed.count() * 10);
        m_log(request.method + " " + request.path + " " + std::to_string(response.status) + " "
            + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms");
    });
    server.set_exception_handler([](httplib::Request const&, httplib::Response& response, std::exception_ptr const&) {
        reply_api_error(response, 500, "The server failed while answering this request");
    });
    server.set_payload_max_length(std::size_t{ 1024 } * 1024);
    // The library's default also sets SO_REUSEPORT, which lets a second server share a taken port
    // and silently take part of its connections; a taken port must be an error instead.
    // Without TCP_NODELAY (inherited by every accepted connection) an answer written in two parts waits
    // for the client's delayed acknowledgement of the first: about 40 ms on every request.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    });

    add_auth_routes(server, m_context);
    add_rest_routes(server, m_context);
    add_api_routes(server, m_context);
    add_site_routes(server, m_context);
    if (m_context.settings().shared)
        add_provider_routes(server, m_context);
}

StandInServer::~StandInServer() = default;

Result<int> StandInServer::bind(std::string const& host, int port)
{
    int bound = port == 0 ? m_server->bind_to_any_port(host) : (m_server->bind_to_port(host, port) ? port : -1);
    if (bound < 0)
        return Error::from(
            "Could not listen on " + host + ":" + std::to_string(port) + " (is another server running?)");
    if (m_context.public_url().empty())
        m_context.set_public_url(local_url(host, bound));
    m_port = bound;
    return bound;
}

void StandInServer::serve()
{
    m_server->listen_after_bind();
}

void StandInServer::stop()
{
    m_server->stop();
}

} // namespace quorvel::server
