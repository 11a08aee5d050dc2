/*
 * Runs SQL on one SQLite connection and hands results back as variant values, with failures
 * reported as errors that carry SQLite's own message. query and execute both take the lock, let
 * prepare compile the text and bind the parameters, then step the statement to its end. The mutex
 * is recursive, so a caller that already holds lock() can still call these methods on the same
 * thread.
 */
#include "core/database.h"

#include <sqlite3.h>

namespace quorvel::server {

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// sqlite3_errmsg describes the latest call on the connection, so build the error before making
// another one.
Error sqlite_error(sqlite3* connection, std::string_view what)
{
    return Error::from(std::string(what) + ": " + sqlite3_errmsg(connection));
}

// Compiles the first statement in `sql` alone; text with several statements belongs in
// execute_script. A surplus parameter fails to bind, while a placeholder left without one reads as
// NULL.
Result<Statement> prepare(sqlite3* connection, std::string_view sql, std::vector<SqlValue> const& parameters)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return sqlite_error(connection, "Could not prepare a statement");
    // Owned from here on, so a failed bind below still finalizes the statement.
    Statement statement(raw);
    // SQLite numbers its placeholders from 1, not 0.
    int index = 1;
    for (auto const& parameter : parameters) {
        int status = std::visit(
            [&](auto const& value) -> int {
                using T = std::decay_t<decltype(value)>;
                // The last branch is the string case. SQLITE_TRANSIENT makes SQLite copy the text,
                // so the statement doesn't depend on the lifetime of `parameters`.
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return sqlite3_bind_null(raw, index);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    return sqlite3_bind_int64(raw, index, value);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(raw, index, value);
                else
                    return sqlite3_bind_text(
                        raw, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            },
            parameter);
        if (status != SQLITE_OK)
            return sqlite_error(connection, "Could not bind a value");
        ++index;
    }
    return statement;
}

SqlValue column_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
        return nullptr;
    default: {
        // Blobs come through here as well. The text is fetched before the byte count because
        // fetching may convert the value, and the count keeps embedded zero bytes.
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    }
}

} // namespace

// Reals lose their fraction, so 3.9 gives 3. NULL and text give the fallback, even text such as
// "12".
std::int64_t sql_int(SqlValue const& value, std::int64_t fallback)
{
    if (auto const* number = std::get_if<std::int64_t>(&value))
        return *number;
    if (auto const* real = std::get_if<double>(&value))
        return static_cast<std::int64_t>(*real);
    return fallback;
}

// NULL and reals both come back as an empty string.
std::string sql_text(SqlValue const& value)
{
    if (auto const* text = std::get_if<std::string>(&value))
        return *text;
    if (auto const* number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    return {};
}

Result<std::unique_ptr<Database>> Database::open(std::filesystem::path const& file)
{
    sqlite3* connection = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that holds the message, so it is read before the
        // close.
        auto error = Error::from("Could not open the database " + file.string() + ": " + sqlite3_errmsg(connection));
        sqlite3_close(connection);
        return error;
    }
    std::unique_ptr<Database> database(new Database(connection));
    sqlite3_busy_timeout(connection, 5000);
    TRY(database->execute_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;"));
    return database;
}

Database::~Database()
{
    sqlite3_close(m_connection);
}

Result<std::vector<SqlRow>> Database::query(std::string_view sql, std::vector<SqlValue> const& parameters)
{
    // Declared before the statement, so the statement is finalized before the lock is released.
    auto guard = lock();
    auto statement = TRY(prepare(m_connection, sql, parameters));
    std::vector<SqlRow> rows;
    int columns = sqlite3_column_count(statement.get());
    while (true) {
        int status = sqlite3_step(statement.get());
        if (status == SQLITE_DONE)
            return rows;
        if (status != SQLITE_ROW)
            return sqlite_error(m_connection, "Query failed");
        SqlRow row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column)
            row.push_back(column_value(statement.get(), column));
        rows.push_back(std::move(row));
    }
}

Result<std::int64_t> Database::execute(std::string_view sql, std::vector<SqlValue> const& parameters)
{
    auto guard = lock();
    auto statement = TRY(prepare(m_connection, sql, parameters));
    int status = sqlite3_step(statement.get());
    // Rows are discarded, but stepping on lets a statement such as INSERT ... RETURNING run to
    // completion.
    while (status == SQLITE_ROW)
        status = sqlite3_step(statement.get());
    if (status != SQLITE_DONE)
        return sqlite_error(m_connection, "Statement failed");
    return static_cast<std::int64_t>(sqlite3_changes(m_connection));
}

// Takes a std::string because sqlite3_exec needs terminated text. It stops at the first failing
// statement; earlier ones stay applied unless the script opened a transaction.
Result<void> Database::execute_script(std::string const& sql)
{
    auto guard = lock();
    char* message = nullptr;
    if (sqlite3_exec(m_connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        return Error::from("Database script failed: " + text);
    }
    return {};
}

// This lock covers the read alone. Hold lock() across the insert and this call, or another
// thread's insert could come between them and change the id.
std::int64_t Database::last_insert_id()
{
    auto guard = lock();
    return sqlite3_last_insert_rowid(m_connection);
}

} // namespace quorvel::server
