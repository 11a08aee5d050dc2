#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace quorvel::server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

std::int64_t sql_int(SqlValue const& value, std::int64_t fallback = 0);
std::string sql_text(SqlValue const& value);

// One SQLite connection. Statements take their parameters as values, never spliced into the text.
// Callers that need several statements to act as one hold the lock from `lock()`.
class Database {
public:
    static Result<std::unique_ptr<Database>> open(std::filesystem::path const& file);
    ~Database();
    Database(Database const&) = delete;
    Database& operator=(Database const&) = delete;

    Result<std::vector<SqlRow>> query(std::string_view sql, std::vector<SqlValue> const& parameters = {});
    // The number of rows changed.
    Result<std::int64_t> execute(std::string_view sql, std::vector<SqlValue> const& parameters = {});
    Result<void> execute_script(std::string const& sql);
    std::int64_t last_insert_id();

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(m_mutex); }

private:
    explicit Database(sqlite3* connection)
        : m_connection(connection)
    {
    }

    sqlite3* m_connection;
    std::recursive_mutex m_mutex;
};

} // namespace quorvel::server
