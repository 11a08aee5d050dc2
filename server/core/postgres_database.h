#pragma once

#include "base/result.h"
#include "core/sql_database.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::server {

// A PostgreSQL database behind a small pool of libpq connections. A connection that breaks is
// opened again when it is next needed, so the server serves again by itself once the database is back;
// meanwhile requests are refused as unavailable.
class PostgresDatabase final : public SqlDatabase {
public:
    // Fails when the database cannot be reached now. `url` is anything libpq accepts.
    static Result<std::unique_ptr<PostgresDatabase>> connect(std::string const& url, int pool_size);
    ~PostgresDatabase() override;
    PostgresDatabase(PostgresDatabase const&) = delete;
    PostgresDatabase& operator=(PostgresDatabase const&) = delete;

    SqlDialect const& dialect() const override;
    Outcome<SqlRows> query(std::string_view sql, SqlParameters const& parameters = {}) override;
    Outcome<Done> transaction(TransactionMode mode, std::function<Outcome<Done>(SqlConnection&)> const& work) override;
    std::string description() const override { return m_description; }

    class Connection;

private:
    PostgresDatabase(std::string url, int pool_size);
    Outcome<std::unique_ptr<Connection>> acquire();
    void release(std::unique_ptr<Connection> connection);
    // Runs `work` on a pooled connection; once more on another when the first had gone stale unnoticed.
    Outcome<Done> with_connection(std::function<Outcome<Done>(Connection&)> const& work);

    std::string m_url;
    int m_pool_size;
    std::string m_description;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<Connection>> m_idle;
    int m_open{ 0 };
    // Raised when a connection is found lost: whatever took it down probably took the idle ones too.
    std::uint64_t m_generation{ 0 };
};

} // namespace quorvel::server
