#include "core/server_options.h"

#include "core/development_secret.h"

#include <charconv>

namespace quorvel::server {

char const* const server_usage = R"(Usage: quorvel-server [options]

The local stand-in for Quorvel's hosted services: sign-in and history, the product API,
the product site and the release host, on 127.0.0.1.

  --port N              port to listen on (default 8787)
  --data DIR            folder of the database (default $XDG_DATA_HOME/quorvel-server)
  --releases DIR        folder holding releases.json and the release archives
  --public-url URL      address browsers use for this server (default http://127.0.0.1:PORT)
  --allow-redirect URL  one more address prefix sign-ins may return to (loopback is always allowed)
  --jwt-secret TEXT     token signing secret (or QUORVEL_SERVER_JWT_SECRET; a development one otherwise)
  --llm-url URL         rewrite with this OpenAI-compatible endpoint, e.g. https://host/v1
  --llm-model NAME      the model to ask (required with --llm-url)
                        the endpoint's key is read from QUORVEL_SERVER_LLM_KEY
  --print-anon-key      print the public anonymous-role key for the secret and exit
  --help                show this text
)";

Result<ServerOptions> parse_server_options(std::vector<std::string> const& arguments,
    std::function<std::optional<std::string>(char const*)> const& environment)
{
    ServerOptions options;
    std::optional<std::string> secret = environment("QUORVEL_SERVER_JWT_SECRET");
    if (secret && secret->empty())
        secret.reset();
    std::string llm_url;
    std::string llm_model;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto const& name = arguments[i];
        if (name == "--help" || name == "-h") {
            options.show_help = true;
            continue;
        }
        if (name == "--print-anon-key") {
            options.print_anon_key = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return Error::from(name.starts_with("--") ? name + " needs a value" : "Unknown argument " + name);
        auto const& value = arguments[++i];
        if (name == "--port") {
            int port = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535)
                return Error::from("--port needs a number from 0 to 65535, not \"" + value + "\"");
            options.port = port;
        } else if (name == "--data") {
            options.data_directory = value;
        } else if (name == "--releases") {
            options.settings.releases_directory = value;
        } else if (name == "--public-url") {
            options.settings.public_url = value;
            while (options.settings.public_url.ends_with('/'))
                options.settings.public_url.pop_back();
        } else if (name == "--allow-redirect") {
            options.settings.allowed_redirects.push_back(value);
        } else if (name == "--jwt-secret") {
            secret = value;
        } else if (name == "--llm-url") {
            llm_url = value;
        } else if (name == "--llm-model") {
            llm_model = value;
        } else {
            return Error::from("Unknown option " + name + " (see --help)");
        }
    }

    options.settings.jwt_secret = secret.value_or(std::string(development_jwt_secret));
    if (options.settings.jwt_secret.size() < 32)
        return Error::from("The JWT secret must be at least 32 characters long");
    if (llm_url.empty() != llm_model.empty())
        return Error::from("--llm-url and --llm-model go together");
    if (!llm_url.empty())
        options.chat = ChatEndpoint{ llm_url, llm_model, environment("QUORVEL_SERVER_LLM_KEY").value_or("") };

    if (options.data_directory.empty()) {
        auto data_home = environment("XDG_DATA_HOME");
        auto home = environment("HOME");
        if (data_home && !data_home->empty())
            options.data_directory = std::filesystem::path(*data_home) / "quorvel-server";
        else if (home && !home->empty())
            options.data_directory = std::filesystem::path(*home) / ".local/share/quorvel-server";
        else if (!options.print_anon_key && !options.show_help)
            return Error::from("No data folder: set --data, XDG_DATA_HOME or HOME");
    }
    return options;
}

} // namespace quorvel::server
