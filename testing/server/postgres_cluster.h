#pragma once

#include "base/result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::server::testing {

// A throwaway PostgreSQL cluster for tests: Debian's initdb and pg_ctl in a temporary folder, on a
// free port of 127.0.0.1 and a socket folder of its own. PostgreSQL refuses to run as root, so a
// test run as root runs it as the system user "quorvel-postgres", made on first use.
class PostgresCluster {
public:
    static Result<std::unique_ptr<PostgresCluster>> start();
    ~PostgresCluster();
    PostgresCluster(PostgresCluster const&) = delete;
    PostgresCluster& operator=(PostgresCluster const&) = delete;

    // A new empty database: its connection URL over TCP, or over the Unix socket.
    Result<std::string> create_database(bool over_socket = false);

    // As an operator's `pg_ctl stop -m immediate`, and back, on the same port and data.
    Result<void> stop_immediately();
    Result<void> start_again();

    int port() const { return m_port; }

private:
    PostgresCluster(std::filesystem::path folder, std::filesystem::path binaries);
    Result<void> run_server();

    std::filesystem::path m_folder;
    std::filesystem::path m_binaries;
    int m_port{ 0 };
    int m_databases{ 0 };
    bool m_running{ false };
};

} // namespace quorvel::server::testing
