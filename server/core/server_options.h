#pragma once

#include "base/result.h"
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
};

struct ServerOptions {
    int port{ 8787 };
    std::filesystem::path data_directory;
    ServerSettings settings;
    std::optional<ChatEndpoint> chat;
    bool print_anon_key{ false };
    bool show_help{ false };
};

// Reads the command line; `environment` looks up variables (getenv in the program, a table in tests).
Result<ServerOptions> parse_server_options(std::vector<std::string> const& arguments,
    std::function<std::optional<std::string>(char const*)> const& environment);

extern char const* const server_usage;

} // namespace quorvel::server
