#include "core/sqlite_database.h"

#include "core/statement_cache.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel::server {

namespace {

// The message describes the connection's latest failure, so call this before running anything else
// on it. Extended result codes are not turned on, so `status` can be compared with the plain
// codes.
Refusal sqlite_refusal(sqlite3* connection, int status, std::string_view what)
{
    report_database_fault(std::string(what) + ": " + sqlite3_errmsg(connection));
    // Busy past the wait: another process holds the write lock; the request may be tried again.
    if (status == SQLITE_BUSY || status == SQLITE_LOCKED)
        return database_unavailable();
    return database_failed();
}

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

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
        // Text is asked for before its size, because the conversion can change the byte count. The
        // explicit size keeps zero bytes inside the value. Blobs take this branch too and come
        // back as strings.
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    }
}

// The database holds every account's sign-ins and history, so only its owner may read it. SQLite
// makes its -wal and -shm files with the database's own mode; ones an older server left are tightened.
Result<void> make_private(std::filesystem::path const& file)
{
    // Creating the file here gives it the narrow mode before SQLite writes to it. That mode counts
    // only for a new file; fchmod below covers one that exists, whose content stays as there is no
    // O_TRUNC.
    int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return Error::from("Could not open the database " + file.string() + ": " + std::strerror(errno));
    int changed = ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    // Kept now because close() may overwrite errno.
    int error = errno;
    ::close(descriptor);
    if (changed != 0)
        return Error::from(
            "Could not make the database " + file.string() + " readable by its owner only: " + std::strerror(error));
    for (char const* suffix : { "-wal", "-shm" }) {
        auto beside = file.string() + suffix;
        // A missing file is fine: SQLite makes these two when it needs them.
        if (::chmod(beside.c_str(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT)
            return Error::from("Could not make " + beside + " readable by its owner only: " + std::strerror(errno));
    }
    return {};
}

} // namespace

// Keeps the statements it runs most prepared; the owner's mutex makes it one thread's at a time.
class SqliteDatabase::Connection final : public SqlConnection {
public:
    explicit Connection(sqlite3* connection)
        : m_connection(connection)
    {
    }
    ~Connection() override
    {
        // Statements must be finalized before the close: sqlite3_close refuses with SQLITE_BUSY
        // while one is left, and the member itself would be destroyed only after this body.
        m_statements.clear();
        sqlite3_close(m_connection);
    }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    Outcome<SqlRows> query(std::string_view sql, SqlParameters const& parameters) override
    {
        // The cache still owns the statement; a later bound() call may evict and finalize it, so
        // the pointer is not kept beyond this call.
        auto* statement = TRY(bound(sql, parameters));
        SqlRows rows;
        int columns = sqlite3_column_count(statement);
        while (true) {
            int status = sqlite3_step(statement);
            if (status == SQLITE_DONE)
                break;
            if (status != SQLITE_ROW) {
                // Reset on failure as on success: a statement left in mid-run keeps its locks and
                // refuses new bindings when the cache hands it out again.
                sqlite3_reset(statement);
                return sqlite_refusal(m_connection, status, "A query failed");
            }
            SqlRow row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int column = 0; column < columns; ++column)
                row.push_back(column_value(statement, column));
            rows.push_back(std::move(row));
        }
        sqlite3_reset(statement);
        return rows;
    }

    Outcome<std::int64_t> execute(std::string_view sql, SqlParameters const& parameters) override
    {
        auto* statement = TRY(bound(sql, parameters));
        int status = sqlite3_step(statement);
        // Rows are dropped, but stepping goes on to the end so that the statement completes.
        while (status == SQLITE_ROW)
            status = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (status != SQLITE_DONE)
            return sqlite_refusal(m_connection, status, "A statement failed");
        // Counts the latest INSERT, UPDATE or DELETE. Other statements leave the number as it was,
        // so after BEGIN or COMMIT it is a leftover, which transaction() ignores.
        return static_cast<std::int64_t>(sqlite3_changes(m_connection));
    }

    Outcome<Done> run_script(std::string_view sql) override
    {
        // sqlite3_exec needs a terminating zero, which a string_view does not promise.
        std::string text(sql);
        char* message = nullptr;
        int status = sqlite3_exec(m_connection, text.c_str(), nullptr, nullptr, &message);
        if (status != SQLITE_OK) {
            report_database_fault(std::string("A script failed: ") + (message ? message : "unknown error"));
            sqlite3_free(message);
            return status == SQLITE_BUSY ? database_unavailable() : database_failed();
        }
        return Done{};
    }

    sqlite3* handle() const { return m_connection; }

private:
    Outcome<sqlite3_stmt*> bound(std::string_view sql, SqlParameters const& parameters)
    {
        auto* found = m_statements.find(sql);
        if (!found) {
            sqlite3_stmt* raw = nullptr;
            int status = sqlite3_prepare_v3(
                m_connection, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
            if (status != SQLITE_OK)
                return sqlite_refusal(m_connection, status, "Could not prepare a statement");
            // The one that makes room is finalized as it goes out of scope here.
            (void)m_statements.insert(std::string(sql), Statement(raw));
            found = &m_statements.newest();
        }
        sqlite3_stmt* statement = found->get();
        // A reset keeps the old values, so without this a call with fewer parameters would reuse
        // some from the call before; now they read as null.
        sqlite3_clear_bindings(statement);
        // SQLite numbers parameters from 1. One value more than the statement has places for fails
        // with SQLITE_RANGE and is refused below.
        int index = 1;
        for (auto const& parameter : parameters) {
            // Text is bound with SQLITE_TRANSIENT, so SQLite takes its own copy and the cached
            // statement never points into the caller's parameters.
            int status = std::visit(
                [&](auto const& value) -> int {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>)
                        return sqlite3_bind_null(statement, index);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        return sqlite3_bind_int64(statement, index, value);
                    else if constexpr (std::is_same_v<T, double>)
                        return sqlite3_bind_double(statement, index, value);
                    else
                        return sqlite3_bind_text(
                            statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
                },
                parameter);
            if (status != SQLITE_OK)
                return sqlite_refusal(m_connection, status, "Could not bind a value");
            ++index;
        }
        return statement;
    }

    sqlite3* m_connection;
    StatementCache<Statement> m_statements;
};

SqliteDatabase::SqliteDatabase(std::filesystem::path file, sqlite3* connection)
    : m_file(std::move(file))
    , m_connection(std::make_unique<Connection>(connection))
{
}

// Defined here, where Connection is a complete type that the unique_ptr can delete.
SqliteDatabase::~SqliteDatabase() = default;

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(std::filesystem::path const& file)
{
    TRY(make_private(file));
    sqlite3* connection = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // A failed open usually still yields a handle: it carries the message, which is copied out
    // before the handle is closed.
    if (sqlite3_open_v2(file.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
        auto error = Error::from("Could not open the database " + file.string() + ": " + sqlite3_errmsg(connection));
        sqlite3_close(connection);
        return error;
    }
    // From here the object owns the handle, so the error return in the loop closes it too.
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(file, connection));
    constexpr int busy_milliseconds = 5000;
    sqlite3_busy_timeout(connection, busy_milliseconds);
    // Switching a new file to WAL takes a lock that SQLite does not wait for through the busy
    // handler, so servers opening one file together wait here instead of failing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_milliseconds);
    for (;;) {
        char* message = nullptr;
        // WAL mode stays with the file, while the other two settings belong to this connection and
        // must be set at each open. A retry repeats all three, which changes nothing already set.
        int status = sqlite3_exec(connection,
            "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;", nullptr, nullptr, &message);
        if (status == SQLITE_OK)
            return database;
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        // Errors other than a lock end the wait at once. The deadline is checked after an attempt,
        // so there is at least one; with pauses of 10 ms, 5000 ms allow about 500 at most.
        if ((status != SQLITE_BUSY && status != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
            return Error::from("Could not open the database " + file.string() + ": " + text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SqlDialect const& SqliteDatabase::dialect() const
{
    // The email column is declared COLLATE NOCASE, which folds ASCII letters only; so does LIKE.
    static SqlDialect const sqlite{ "email = ?", "", "", "", "LIKE" };
    return sqlite;
}

int SqliteDatabase::prepared_statements()
{
    std::scoped_lock lock(m_mutex);
    int count = 0;
    // Asks SQLite itself instead of the cache for its size, so a statement the cache dropped
    // without finalizing would still be counted.
    for (auto* statement = sqlite3_next_stmt(m_connection->handle(), nullptr); statement;
         statement = sqlite3_next_stmt(m_connection->handle(), statement))
        ++count;
    return count;
}

Outcome<SqlRows> SqliteDatabase::query(std::string_view sql, SqlParameters const& parameters)
{
    std::scoped_lock lock(m_mutex);
    return m_connection->query(sql, parameters);
}

Outcome<Done> SqliteDatabase::transaction(
    TransactionMode mode, std::function<Outcome<Done>(SqlConnection&)> const& work)
{
    // Held until the work has ended, so statements from other threads cannot slip into this
    // transaction.
    std::scoped_lock lock(m_mutex);
    // BEGIN IMMEDIATE waits up to the busy timeout for the write lock and then refuses, before
    // `work` has run. A plain BEGIN takes no lock until the first statement needs one.
    TRY(m_connection->execute(mode == TransactionMode::Write ? "BEGIN IMMEDIATE" : "BEGIN", {}));
    auto outcome = work(*m_connection);
    if (outcome.is_error()) {
        (void)m_connection->execute("ROLLBACK", {});
        return outcome;
    }
    // A COMMIT that fails as busy leaves the transaction open; without the rollback the next BEGIN
    // on this connection would fail, as transactions do not nest.
    if (auto committed = m_connection->execute("COMMIT", {}); committed.is_error()) {
        (void)m_connection->execute("ROLLBACK", {});
        return committed.release_error();
    }
    return Done{};
}

} // namespace quorvel::server
