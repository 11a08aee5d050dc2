/*
 * Starts the server process: blocks the stop signals, reads the options, then either finishes a
 * one-off command or goes on to serve. Serving needs its steps in order: data folder and secret,
 * account store, rewrite engine, listening socket, signal thread. Each step that fails prints one
 * line to standard error and ends with status 1, while bad options give 2. The store and the
 * engine are handed to the server by reference and so live in run() until serve() has returned and
 * the signal thread is joined.
 */
#include "core/account_store.h"
#include "core/local_trust.h"
#include "core/schema.h"
#include "core/server_options.h"
#include "core/stand_in_server.h"
#include "core/store_copy.h"
#include "engine/llm/chat_engine.h"
#include "engine/offline/offline_engine.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

using namespace quorvel::server;

namespace {

// Stops the server on SIGINT or SIGTERM from a thread of its own, outside any signal handler.
std::thread stop_on_signals(StandInServer& server)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The signal set is copied into the thread because the local one is gone once this function
    // returns. The server is held by reference, so the thread has to be joined before the server
    // is destroyed.
    return std::thread([&server, signals] {
        int received = 0;
        // sigwait needs both signals blocked in every thread; in a thread that left them open,
        // their default action would end the process without stop().
        sigwait(&signals, &received);
        server.stop();
    });
}

std::filesystem::path sqlite_file(ServerOptions const& options)
{
    return options.data_directory / "quorvel-server.sqlite3";
}

// The data folder holds the database and the install's secret, and so every sign-in: only its owner
// may look in. A folder given with --data that holds other things (and so is not the server's own)
// keeps its mode.
quorvel::Result<void> make_data_folder(std::filesystem::path const& folder, std::filesystem::path const& database)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // True only when a folder was really created; one that was already there gives false and no
    // error.
    bool made = fs::create_directories(folder, error);
    if (error)
        return quorvel::Error::from("Could not make the data folder " + folder.string() + ": " + error.message());
    bool ours = fs::exists(database, error) || fs::exists(folder / install_secret_name, error);
    // A folder that is new, empty or already holding the database or secret goes on to be made
    // private. For example, an existing folder with only photos in it is left as it is, and that
    // counts as success.
    if (!made && !ours && !fs::is_empty(folder, error))
        return {};
    // Replaces the whole mode, so group and other permissions that were there before are dropped.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error)
        return quorvel::Error::from(
            "Could not make the data folder " + folder.string() + " private to its owner: " + error.message());
    return {};
}

// Copies the SQLite database in the data folder into the PostgreSQL one and returns the exit
// status. options.database_url must hold a value, as it is dereferenced below.
int migrate_to_postgres(ServerOptions const& options)
{
    auto file = sqlite_file(options);
    std::error_code error;
    // Checked before either database is opened, so a wrong data folder ends here with the path in
    // the message.
    if (!std::filesystem::is_regular_file(file, error)) {
        std::cerr << "quorvel-server: no SQLite database to copy at " << file.string() << "\n";
        return 1;
    }
    auto now = system_clock()();
    auto from = open_sqlite_database(file, now);
    if (from.is_error()) {
        std::cerr << "quorvel-server: " << from.error().message << "\n";
        return 1;
    }
    auto to = open_postgres_database(*options.database_url, 1, now);
    if (to.is_error()) {
        std::cerr << "quorvel-server: " << to.error().message << "\n";
        return 1;
    }
    auto copied = copy_into_empty_database(*from.value(), *to.value());
    if (copied.is_error()) {
        std::cerr << "quorvel-server: " << copied.error().message << "\n";
        return 1;
    }
    std::cout << "quorvel-server: copied " << file.string() << " into " << to.value()->description() << "\n";
    for (auto const& [table, rows] : copied.value())
        std::cout << "  " << table << ": " << rows << (rows == 1 ? " row" : " rows") << "\n";
    return 0;
}

} // namespace

// Returns the exit status: 0 after help, the key, a finished copy or a normal stop, 2 for bad
// options and 1 for other failures.
static int run(int argc, char** argv)
{
    // Blocked here so that every thread started later leaves them to the one that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // An unset variable becomes nullopt and one set to nothing an empty string, so the parser can
    // tell them apart. The value is copied out of the environment.
    auto options = parse_server_options(arguments, [](char const* name) -> std::optional<std::string> {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (options.is_error()) {
        std::cerr << "quorvel-server: " << options.error().message << "\n";
        return 2;
    }
    if (options.value().show_help) {
        std::cout << server_usage;
        return 0;
    }
    if (options.value().print_anon_key) {
        std::cout << anon_key_for(options.value().settings.jwt_secret) << "\n";
        return 0;
    }
    if (options.value().command == ServerCommand::Migrate)
        return migrate_to_postgres(options.value());

    // A local server is this install's: its secret, in the data folder, is what the app's proofs and
    // tickets are made with, and what it signs tokens with unless told otherwise.
    if (!options.value().settings.shared) {
        // The secret's folder is private before the secret is in it.
        if (auto folder = make_data_folder(options.value().data_directory, sqlite_file(options.value()));
            folder.is_error()) {
            std::cerr << "quorvel-server: " << folder.error().message << "\n";
            return 1;
        }
        auto secret = load_install_secret(options.value().data_directory);
        if (secret.is_error()) {
            std::cerr << "quorvel-server: " << secret.error().message << "\n";
            return 1;
        }
        options.value().settings.install_secret = secret.value();
        // A token secret given in the options wins over the one derived from the install secret.
        if (!options.value().jwt_secret_given)
            options.value().settings.jwt_secret = access_token_secret(secret.value());
    }

    // The lambda gives TRY a Result to return into, so a folder failure lands in the same error
    // check as a failed open. A database URL selects PostgreSQL for local and shared servers
    // alike.
    auto store = [&]() -> quorvel::Result<std::unique_ptr<AccountStore>> {
        if (auto const& url = options.value().database_url)
            return open_postgres_store({ *url }, system_clock(), options.value().session_lifetime);
        // A local server made its folder before its secret went in.
        if (options.value().settings.shared)
            TRY(make_data_folder(options.value().data_directory, sqlite_file(options.value())));
        return open_sqlite_store(sqlite_file(options.value()), system_clock(), options.value().session_lifetime);
    }();
    if (store.is_error()) {
        std::cerr << "quorvel-server: " << store.error().message << "\n";
        return 1;
    }

    std::unique_ptr<RewriteEngine> engine;
    if (auto const& chat = options.value().chat) {
        engine = std::make_unique<ChatEngine>(
            ChatEngineSettings{ chat->url, chat->model, chat->key, std::chrono::seconds(chat->connect_timeout_seconds),
                std::chrono::seconds(chat->answer_timeout_seconds), chat->max_tokens });
        // Set before the server is constructed with these settings.
        options.value().settings.engine_name = chat->model;
    } else
        engine = std::make_unique<OfflineEngine>();

    // The callback shares ownership of the mutex, so the mutex lasts as long as any copy of the
    // callback. Holding it for the whole line keeps lines logged by different threads from mixing.
    auto log_mutex = std::make_shared<std::mutex>();
    StandInServer server(options.value().settings, *store.value(), *engine, [log_mutex](std::string_view line) {
        std::scoped_lock lock(*log_mutex);
        std::cout << line << std::endl;
    });
    auto const& address = options.value().listen_address;
    auto port = server.bind(address, options.value().port);
    if (port.is_error()) {
        std::cerr << "quorvel-server: " << port.error().message << "\n";
        return 1;
    }
    // Started only after bind has succeeded: the early return above would otherwise destroy a
    // joinable std::thread, which terminates the process.
    auto signal_thread = stop_on_signals(server);
    auto const& settings = options.value().settings;
    if (settings.shared) {
        // Which ways in work, so that an operator sees at once what users will meet; never a secret.
        std::cout << "quorvel-server: shared server: the local sign-in page and /dev/outbox are off; "
                  << (settings.oidc ? "Google sign-in through " + settings.oidc->issuer
                                    : std::string("Google sign-in is off (no --oidc-issuer and --oidc-client-id)"))
                  << "; "
                  << (settings.smtp ? "magic links mailed from " + settings.smtp->mail_from
                                    : std::string("magic links are off (no --smtp-url and --mail-from)"))
                  << "; " << settings.allowed_origins.size() << " allowed origin"
                  << (settings.allowed_origins.size() == 1 ? "" : "s") << std::endl;
    }
    // Shows the port that bind returned, not the one asked for.
    std::cout << "quorvel-server: listening on " << url_of(address, port.value()) << " (database "
              << store.value()->description() << ", "
              << (options.value().chat ? "rewrites by " + options.value().chat->model : std::string("offline rewrites"))
              << ")" << std::endl;
    server.serve();
    // The thread ends once a signal has come and stop() has returned, so nothing uses the server
    // after this.
    signal_thread.join();
    std::cout << "quorvel-server: stopped" << std::endl;
    return 0;
}

int main(int argc, char** argv)
{
    // Turns an exception that leaves run() into one line on standard error and status 1 in place
    // of std::terminate.
    try {
        return run(argc, argv);
    } catch (std::exception const& error) {
        std::cerr << "quorvel-server: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "quorvel-server: unexpected failure\n";
    }
    return 1;
}
