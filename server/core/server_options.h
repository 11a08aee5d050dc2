#pragma once

#include "base/result.h"
#include "core/account_store.h"
#include "core/server_context.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::server {

struct ChatEndpoint {
    std::string url;
    std::string model;
    std::string key;
    int connect_timeout_seconds{ 10 };
    int answer_timeout_seconds{ 120 };
    int max_tokens{ 8192 };
};

enum class ServerCommand {
    Serve,
    // Copy the SQLite database in --data into the empty PostgreSQL database of --database.
    Migrate,
};

struct ServerOptions {
    ServerCommand command{ ServerCommand::Serve };
    int port{ 8787 };
    std::string listen_address{ "127.0.0.1" };
    std::filesystem::path data_directory;
    // A PostgreSQL connection string; without it the SQLite file in the data folder.
    std::optional<std::string> database_url;
    ServerSettings settings;
    // Seconds a sign-in lasts before it must be made again, renewals or not.
    std::int64_t session_lifetime{ AccountStore::default_session_lifetime };
    // --jwt-secret or QUORVEL_SERVER_JWT_SECRET; without one a local server signs with its install's.
    bool jwt_secret_given{ false };
    std::optional<ChatEndpoint> chat;
    bool print_anon_key{ false };
    bool show_help{ false };
};

// Reads the command line; `environment` looks up variables (getenv in the program, a table in tests).
Result<ServerOptions> parse_server_options(std::vector<std::string> const& arguments,
    std::function<std::optional<std::string>(char const*)> const& environment);

extern char const* const server_usage;

// Whether a URL's host is this machine's loopback (see is_loopback_host); one with user info never is.
bool is_loopback_url(std::string const& url);
// An address that may stand in a mail header as it is: one @, a dot after it, no spaces, brackets or
// line breaks (a line break would let the text add headers of its own).
bool plausible_mail_address(std::string const& address);
// The URL of a server bound to `address` and `port`.
std::string url_of(std::string const& address, int port);
// The same, as this machine reaches it (a wildcard address through loopback).
std::string local_url(std::string const& address, int port);

} // namespace quorvel::server
