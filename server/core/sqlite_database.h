#pragma once

#include "base/result.h"
#include "core/sql_database.h"

#include <filesystem>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::server {

// One SQLite file behind one connection; a transaction holds the connection for its whole length.
class SqliteDatabase final : public SqlDatabase {
public:
    static Result<std::unique_ptr<SqliteDatabase>> open(std::filesystem::path const& file);
    // Defined in the .cpp, where Connection is a complete type, as the unique_ptr needs.
    ~SqliteDatabase() override;
    SqliteDatabase(SqliteDatabase const&) = delete;
    SqliteDatabase& operator=(SqliteDatabase const&) = delete;

    SqlDialect const& dialect() const override;
    Outcome<SqlRows> query(std::string_view sql, SqlParameters const& parameters = {}) override;
    Outcome<Done> transaction(TransactionMode mode, std::function<Outcome<Done>(SqlConnection&)> const& work) override;
    std::string description() const override { return m_file.string(); }
    // How many statements the connection holds prepared, as SQLite counts them.
    int prepared_statements();

private:
    class Connection;
    SqliteDatabase(std::filesystem::path file, sqlite3* connection);

    std::filesystem::path m_file;
    std::unique_ptr<Connection> m_connection;
    // Not recursive: held for a whole query or transaction.
    std::mutex m_mutex;
};

} // namespace quorvel::server
