/*
 * Runs a private PostgreSQL server for tests by driving its command line programs. start() finds
 * the newest installed binaries, makes a temporary folder, lets initdb fill it and then calls
 * run_server(), which picks a port and starts the server through pg_ctl. Each external program
 * goes through run(), which forks, drops root rights where needed and turns a failed exit status
 * into an error that names the log. The object owns the folder and the server, and the destructor
 * stops the one before deleting the other.
 */
#include "testing/server/postgres_cluster.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::server::testing {

namespace {

constexpr char const* cluster_user = "quorvel-postgres";

// Holds plain copies of the two ids, because getpwnam answers with a pointer to storage that a
// later lookup may overwrite.
struct Account {
    uid_t uid;
    gid_t gid;
};

// The unprivileged account the cluster runs as when the tests run as root; none otherwise.
Result<std::optional<Account>> cluster_account()
{
    // Without root there is no right to change user, so run() gets no account and keeps the
    // caller's identity.
    if (geteuid() != 0)
        return std::optional<Account>{};
    // The status of useradd is ignored; the lookup on the second pass decides whether the account
    // is there.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto const* entry = getpwnam(cluster_user))
            return std::optional<Account>(Account{ entry->pw_uid, entry->pw_gid });
        // Two test programs may make it at once; the loser finds it made.
        std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                          "--shell /usr/sbin/nologin ")
            + cluster_user + " 2>/dev/null";
        (void)std::system(command.c_str());
    }
    return Error::from(std::string("Could not make the system user ") + cluster_user);
}

// Runs a program (as `account` when given) with its output appended to `log`; answers its exit status.
Result<void> run(
    std::vector<std::string> const& arguments, std::optional<Account> account, std::filesystem::path const& log)
{
    // The argument array is built before fork, so the child has nothing left to allocate before
    // execv. Its pointers lead into `arguments`, which must stay unchanged until then.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0)
        return Error::from("fork failed");
    if (child == 0) {
        // Opened before the change of user, so the log needs no rights for `account`. Appending
        // keeps the output of earlier runs, as pg_ctl.log takes several.
        int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        // The order matters: after setuid the process no longer has the right to change its
        // groups. Any failure ends the child, so the program is never run with root's rights by
        // mistake.
        if (account && (setgroups(0, nullptr) != 0 || setgid(account->gid) != 0 || setuid(account->uid) != 0))
            _exit(126);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt waitpid, so the wait is repeated.
    while (waitpid(child, &status, 0) < 0) { }
    // Death by a signal counts as failure too, as do the child's own 126 and 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Error::from(arguments[0] + " failed; see " + log.string());
    return {};
}

// Looks for version folders that hold bin/initdb and answers the bin folder of the highest
// version.
Result<std::filesystem::path> newest_binaries()
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With `error` given, a missing folder yields an empty loop instead of an exception, and the
    // message below is returned.
    for (auto const& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
            found.push_back(entry.path() / "bin");
    }
    if (found.empty())
        return Error::from("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): run scripts/setup");
    // Compared as numbers, since as text "9" would sort after "16". The version is the name of the
    // folder above bin and has to begin with a digit.
    std::sort(found.begin(), found.end(), [](auto const& a, auto const& b) {
        return std::stoi(a.parent_path().filename().string()) < std::stoi(b.parent_path().filename().string());
    });
    return found.back();
}

// Binds to port 0, which makes the system choose a free port, and reads the choice back. Answers 0
// when either call fails. The socket is closed again, so the port is not reserved.
int free_port()
{
    int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(socket_fd);
    return port;
}

} // namespace

PostgresCluster::PostgresCluster(std::filesystem::path folder, std::filesystem::path binaries)
    : m_folder(std::move(folder))
    , m_binaries(std::move(binaries))
{
}

Result<std::unique_ptr<PostgresCluster>> PostgresCluster::start()
{
    auto binaries = TRY(newest_binaries());
    auto account = TRY(cluster_account());
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-pg-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` is the folder's real name from here
    // on.
    if (!mkdtemp(pattern.data()))
        return Error::from("Could not make a folder for the cluster");
    // From here the object owns the folder, and each early return below deletes it through the
    // destructor.
    std::unique_ptr<PostgresCluster> cluster(new PostgresCluster(pattern, binaries));
    // mkdtemp gives access to the creating user alone, so initdb could not write here as `account`
    // without this.
    if (account && chown(pattern.c_str(), account->uid, account->gid) != 0)
        return Error::from("Could not hand the cluster's folder to " + std::string(cluster_user));
    // "trust" lets the URLs of create_database() work without a password.
    TRY(run({ (binaries / "initdb").string(), "-D", (cluster->m_folder / "data").string(), "-U", "quorvel", "-A",
                "trust", "-E", "UTF8", "--locale=C", "--no-sync" },
        account, cluster->m_folder / "initdb.log"));
    TRY(cluster->run_server());
    return cluster;
}

Result<void> PostgresCluster::run_server()
{
    auto account = TRY(cluster_account());
    // A port found free may be taken before the server binds it: try another then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A first start has no port yet. A restart first tries the old one, so that URLs given out
        // earlier still fit; only a failed attempt moves to another port.
        if (m_port == 0 || attempt > 0)
            m_port = free_port();
        // Durability is not what these tests are about: no flushing keeps them fast.
        auto started = run({ (m_binaries / "pg_ctl").string(), "-D", (m_folder / "data").string(), "-l",
                               (m_folder / "server.log").string(), "-w", "-t", "60", "-o",
                               "-p " + std::to_string(m_port) + " -k " + m_folder.string()
                                   + " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off",
                               "start" },
            account, m_folder / "pg_ctl.log");
        // With -w, pg_ctl reports success only once the server is up, here within 60 seconds, so
        // callers can connect at once.
        if (started.is_ok()) {
            m_running = true;
            return {};
        }
    }
    return Error::from("PostgreSQL did not start; see " + (m_folder / "server.log").string());
}

// The server has to stop before its files go. Errors are dropped, as a destructor has no one to
// return them to.
PostgresCluster::~PostgresCluster()
{
    if (m_running)
        (void)stop_immediately();
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
}

// Connects to the "postgres" database, since CREATE DATABASE needs a connection to an existing
// one. The counter makes the names quorvel_1, quorvel_2 and so on, and a failed call uses up its
// number.
Result<std::string> PostgresCluster::create_database(bool over_socket)
{
    std::string name = "quorvel_" + std::to_string(++m_databases);
    std::string admin = "postgresql://quorvel@127.0.0.1:" + std::to_string(m_port) + "/postgres";
    PGconn* connection = PQconnectdb(admin.c_str());
    std::string problem;
    if (PQstatus(connection) != CONNECTION_OK) {
        // Copied into a string, because the text belongs to the connection and goes with PQfinish,
        // which is due even after a failed connect.
        problem = PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            problem = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(connection);
    if (!problem.empty())
        return Error::from("Could not make a test database: " + problem);
    // The socket folder is a path with slashes, so it is passed as the `host` parameter and not in
    // the host part of the URL.
    if (over_socket)
        return "postgresql://quorvel@/" + name + "?host=" + m_folder.string() + "&port=" + std::to_string(m_port);
    return "postgresql://quorvel@127.0.0.1:" + std::to_string(m_port) + "/" + name;
}

// Immediate mode ends the server without a clean shutdown, so the next start has to recover from
// its log.
Result<void> PostgresCluster::stop_immediately()
{
    auto account = TRY(cluster_account());
    // Cleared before the command runs, so the destructor does not try a second stop, whatever
    // comes of this one.
    m_running = false;
    return run(
        { (m_binaries / "pg_ctl").string(), "-D", (m_folder / "data").string(), "-m", "immediate", "-w", "stop" },
        account, m_folder / "pg_ctl.log");
}

Result<void> PostgresCluster::start_again()
{
    return run_server();
}

} // namespace quorvel::server::testing
