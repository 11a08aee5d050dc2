/*
 * Runs SQL on PostgreSQL through a bounded pool of libpq connections that threads share. query and
 * transaction both go through with_connection, which leases a connection with acquire, runs the
 * work on it and hands it back with release. Connection turns `?` statements into prepared ones,
 * sends values as text and turns results back into SqlValue. The mutex guards the idle list, the
 * count of open connections and the generation, a number that rises when a connection is found
 * lost so that older ones are opened again before their next use.
 */
#include "core/postgres_database.h"

#include "core/statement_cache.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>

namespace quorvel::server {

namespace {

// Type OIDs of the columns we read as numbers (pg_type.h).
constexpr Oid int8_oid = 20;
constexpr Oid int2_oid = 21;
constexpr Oid int4_oid = 23;
constexpr Oid oid_oid = 26;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;
constexpr Oid numeric_oid = 1700;
constexpr Oid bool_oid = 16;

// How long a request waits for a free connection before it is refused as unavailable.
constexpr auto pool_wait = std::chrono::seconds(10);

struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// `?` placeholders become PostgreSQL's numbered `$n` (outside quoted text and names).
std::string numbered_placeholders(std::string_view sql)
{
    // A doubled quote closes and reopens the quoted text, so the state still holds after it. `a =
    // ? AND b = '?'` becomes `a = $1 AND b = '?'`.
    std::string out;
    out.reserve(sql.size() + 16);
    int number = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++number);
        } else {
            out += c;
        }
    }
    return out;
}

SqlValue column_value(PGresult* result, int row, int column)
{
    // NULL is tested first, since PQgetvalue gives an empty string for it. Other values arrive as
    // text because run asks for that format, so numbers are parsed here.
    if (PQgetisnull(result, row, column))
        return nullptr;
    char const* text = PQgetvalue(result, row, column);
    auto length = static_cast<std::size_t>(PQgetlength(result, row, column));
    switch (PQftype(result, column)) {
    case int8_oid:
    case int4_oid:
    case int2_oid:
    case oid_oid: {
        std::int64_t number = 0;
        std::from_chars(text, text + length, number);
        return number;
    }
    case float4_oid:
    case float8_oid:
    case numeric_oid:
        return std::strtod(text, nullptr);
    case bool_oid:
        return std::int64_t{ text[0] == 't' ? 1 : 0 };
    default:
        return std::string(text, length);
    }
}

std::string trimmed(char const* text)
{
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Whether a failure means the connection (or the server behind it) is gone rather than the statement wrong.
bool connection_lost(PGconn* connection, PGresult const* result)
{
    if (PQstatus(connection) == CONNECTION_BAD)
        return true;
    char const* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // Without a SQLSTATE, a missing result counts as a lost connection, while a result that merely
    // lacks the code counts as a fault of the statement.
    if (!state)
        return result == nullptr;
    std::string_view code(state);
    // Connection exceptions, the server shutting down or starting, too many connections.
    return code.starts_with("08") || code.starts_with("57P") || code == "53300";
}

void ignore_notice(void*, char const*) { }

PGconn* open_connection(std::string const& url)
{
    // Listed first so that the URL's own settings win over these defaults.
    char const* keywords[] = { "connect_timeout", "application_name", "dbname", nullptr };
    char const* values[] = { "5", "quorvel-server", url.c_str(), nullptr };
    // The final 1 lets libpq expand `dbname` when it holds a whole URL. The caller owns what is
    // returned and must check its status, since a failed connection is an object too.
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection)
        PQsetNoticeProcessor(connection, ignore_notice, nullptr);
    return connection;
}

} // namespace

// One libpq connection, one thread at a time; the statements it runs most stay prepared on it.
class PostgresDatabase::Connection final : public SqlConnection {
public:
    Connection(PGconn* connection, std::uint64_t generation)
        : m_connection(connection)
        , m_generation(generation)
    {
    }
    ~Connection() override { PQfinish(m_connection); }
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    Outcome<SqlRows> query(std::string_view sql, SqlParameters const& parameters) override
    {
        auto result = TRY(run(sql, parameters));
        SqlRows rows;
        int count = PQntuples(result.get());
        int columns = PQnfields(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int row = 0; row < count; ++row) {
            SqlRow values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int column = 0; column < columns; ++column)
                values.push_back(column_value(result.get(), row, column));
            rows.push_back(std::move(values));
        }
        return rows;
    }

    Outcome<std::int64_t> execute(std::string_view sql, SqlParameters const& parameters) override
    {
        auto result = TRY(run(sql, parameters));
        char const* changed = PQcmdTuples(result.get());
        std::int64_t count = 0;
        // PQcmdTuples gives an empty string for commands such as BEGIN; nothing is parsed then and
        // the count stays 0.
        std::from_chars(changed, changed + std::strlen(changed), count);
        return count;
    }

    Outcome<Done> run_script(std::string_view sql) override
    {
        ++m_statements;
        // PQexec takes several statements in one string, which a prepared statement cannot, and
        // returns the result of the last one run. The copy supplies the terminating null that a
        // string_view may lack.
        ResultHandle result(PQexec(m_connection, std::string(sql).c_str()));
        auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return failure(result.get(), "A script failed");
        return Done{};
    }

    // `m_lost` is tested too because the server can announce its shutdown by SQLSTATE while
    // PQstatus still says CONNECTION_OK.
    bool usable() const { return PQstatus(m_connection) == CONNECTION_OK && !m_lost; }
    bool lost() const { return m_lost; }
    std::uint64_t generation() const { return m_generation; }
    // Statements sent since the connection was leased, and whether it was opened for this lease.
    int statements() const { return m_statements; }
    bool fresh() const { return m_fresh; }
    void leased(bool fresh)
    {
        m_statements = 0;
        m_fresh = fresh;
    }

    // Opens the connection again (same settings); prepared statements died with the old one.
    bool reconnect(std::uint64_t generation)
    {
        PQreset(m_connection);
        PQsetNoticeProcessor(m_connection, ignore_notice, nullptr);
        m_prepared.clear();
        m_lost = false;
        m_generation = generation;
        return PQstatus(m_connection) == CONNECTION_OK;
    }

    std::string error_message() const { return trimmed(PQerrorMessage(m_connection)); }

private:
    Outcome<ResultHandle> run(std::string_view sql, SqlParameters const& parameters)
    {
        // Counted before the prepare, so a connection that breaks while preparing its first
        // statement shows a count of 1, as with_connection expects.
        ++m_statements;
        auto* prepared = m_prepared.find(sql);
        if (!prepared) {
            // Names are never reused on a connection, so one freed below cannot be confused with a new one.
            std::string name = "q" + std::to_string(m_next_name++);
            ResultHandle made(PQprepare(m_connection, name.c_str(), numbered_placeholders(sql).c_str(), 0, nullptr));
            if (!made || PQresultStatus(made.get()) != PGRES_COMMAND_OK)
                return failure(made.get(), "Could not prepare a statement");
            // Cached only after the server has accepted it, so the cache never takes in a refused
            // name. One pushed out must be freed on the server as well, or statements would pile
            // up there.
            if (auto evicted = m_prepared.insert(std::string(sql), std::move(name))) {
                ResultHandle freed(PQexec(m_connection, ("DEALLOCATE " + *evicted).c_str()));
                if (!freed || PQresultStatus(freed.get()) != PGRES_COMMAND_OK)
                    return failure(freed.get(), "Could not free a prepared statement");
            }
            prepared = &m_prepared.newest();
        }
        // Sized up front, so that the c_str pointers in `values` stay valid until the call. An
        // entry left null is sent as SQL NULL.
        std::vector<std::string> texts(parameters.size());
        std::vector<char const*> values(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (sql_is_null(parameters[i]))
                continue;
            if (auto const* real = std::get_if<double>(&parameters[i]))
                texts[i] = std::to_string(*real);
            else
                texts[i] = sql_text(parameters[i]);
            values[i] = texts[i].c_str();
        }
        ResultHandle result(PQexecPrepared(
            m_connection, prepared->c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
        auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return failure(result.get(), "A statement failed");
        return result;
    }

    // Sorts a failure into its answer: a lost connection sets `m_lost` and gives unavailable, as
    // does a conflict between transactions; anything else gives failed. A loss is not reported as
    // a database fault.
    Refusal failure(PGresult const* result, std::string_view what)
    {
        auto message = result ? trimmed(PQresultErrorMessage(result)) : error_message();
        if (connection_lost(m_connection, result)) {
            m_lost = true;
            return database_unavailable();
        }
        report_database_fault(std::string(what) + ": " + message);
        char const* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        // Another transaction won a conflict; the client may try again.
        if (state && (std::string_view(state) == "40001" || std::string_view(state) == "40P01"))
            return database_unavailable();
        return database_failed();
    }

    PGconn* m_connection;
    std::uint64_t m_generation;
    StatementCache<std::string> m_prepared;
    std::uint64_t m_next_name{ 0 };
    bool m_lost{ false };
    bool m_fresh{ false };
    int m_statements{ 0 };
};

PostgresDatabase::PostgresDatabase(std::string url, int pool_size)
    : m_url(std::move(url))
    , m_pool_size(pool_size < 1 ? 1 : pool_size)
{
}

// Defined here, where Connection is a complete type, as destroying the idle list requires.
PostgresDatabase::~PostgresDatabase() = default;

Result<std::unique_ptr<PostgresDatabase>> PostgresDatabase::connect(std::string const& url, int pool_size)
{
    std::unique_ptr<PostgresDatabase> database(new PostgresDatabase(url, pool_size));
    PGconn* connection = open_connection(url);
    if (!connection)
        return Error::from("Could not connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        auto message = trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        return Error::from("Could not connect to the database: " + message);
    }
    // The URL without its password, whichever form it was given in.
    std::string host = PQhost(connection);
    std::string user = PQuser(connection);
    std::string port = PQport(connection);
    std::string name = PQdb(connection);
    database->m_description = host.starts_with("/")
        ? "postgresql://" + user + "@/" + name + "?host=" + host + "&port=" + port
        : "postgresql://" + user + "@" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port
            + "/" + name;
    database->m_idle.push_back(std::make_unique<Connection>(connection, 0));
    database->m_open = 1;
    return database;
}

// The `?` marks are numbered later, in Connection::run. The advisory lock ends with the
// transaction that takes it, so it is of use only inside one.
SqlDialect const& PostgresDatabase::dialect() const
{
    // lower() under the "C" collation folds ASCII letters only, as SQLite's NOCASE does.
    static SqlDialect const postgres{
        R"(lower(email COLLATE "C") = lower(CAST(? AS TEXT) COLLATE "C"))",
        " FOR UPDATE OF u",
        "SELECT pg_advisory_xact_lock(7306216861524531713)",
        // One round trip instead of four for the busiest write (the function comes with schema version 3).
        "SELECT recorded_id, plan_number, plan_title, plan_messages, plan_characters "
        "FROM record_message_within_plan(?, ?, ?, ?, ?, ?, ?)",
        "ILIKE",
    };
    return postgres;
}

Outcome<std::unique_ptr<PostgresDatabase::Connection>> PostgresDatabase::acquire()
{
    std::unique_ptr<Connection> connection;
    std::uint64_t generation = 0;
    {
        std::unique_lock lock(m_mutex);
        if (!m_available.wait_for(lock, pool_wait, [&] { return !m_idle.empty() || m_open < m_pool_size; }))
            return database_unavailable();
        generation = m_generation;
        if (!m_idle.empty()) {
            connection = std::move(m_idle.back());
            m_idle.pop_back();
        } else {
            // The place is taken under the lock but the connection is opened outside it, so a slow
            // connect does not hold up other threads. With 3 of 4 open and two threads asking, the
            // first makes it 4 and the second waits.
            ++m_open;
        }
    }
    if (!connection) {
        PGconn* opened = open_connection(m_url);
        if (!opened || PQstatus(opened) != CONNECTION_OK) {
            PQfinish(opened);
            std::scoped_lock lock(m_mutex);
            // Gives the place back, or the pool would shrink by one with each failed attempt.
            --m_open;
            m_available.notify_one();
            return database_unavailable();
        }
        connection = std::make_unique<Connection>(opened, generation);
        connection->leased(true);
        return connection;
    }
    if (!connection->usable() || connection->generation() < generation) {
        if (!connection->reconnect(generation)) {
            // The connection still counts in `m_open`, so it goes back to the idle list; its bad
            // status makes the next lease try again.
            release(std::move(connection));
            return database_unavailable();
        }
        connection->leased(true);
        return connection;
    }
    connection->leased(false);
    return connection;
}

void PostgresDatabase::release(std::unique_ptr<Connection> connection)
{
    std::scoped_lock lock(m_mutex);
    // The first loss in a generation raises the number, so connections of the older generation are
    // reopened on their next lease. With four connections at 0, the first one lost makes it 1; a
    // second loss from 0 no longer matches and leaves it at 1.
    if (connection->lost() && connection->generation() == m_generation)
        ++m_generation;
    m_idle.push_back(std::move(connection));
    m_available.notify_one();
}

// `work` may run twice, so it must start afresh each time. After a server restart, an idle
// connection fails on its first statement and is released as lost; the second attempt leases again
// and returns its outcome, good or bad.
Outcome<Done> PostgresDatabase::with_connection(std::function<Outcome<Done>(Connection&)> const& work)
{
    for (int attempt = 0;; ++attempt) {
        auto connection = TRY(acquire());
        auto outcome = work(*connection);
        // A connection that broke on its first statement, while idle, sent nothing that took effect:
        // the work goes once more, on a connection opened again.
        bool stale = outcome.is_error() && connection->lost() && !connection->fresh() && connection->statements() == 1;
        // Released before the retry: with a pool of one, the second acquire would otherwise wait
        // for a connection this thread holds.
        release(std::move(connection));
        if (!stale || attempt > 0)
            return outcome;
    }
}

Outcome<SqlRows> PostgresDatabase::query(std::string_view sql, SqlParameters const& parameters)
{
    SqlRows rows;
    TRY(with_connection([&](Connection& connection) -> Outcome<Done> {
        rows = TRY(connection.query(sql, parameters));
        return Done{};
    }));
    return rows;
}

// `work` must use the connection it is given: a call to PostgresDatabase::query leases another
// one, outside this transaction, and with a pool of one it times out. The mode is not used.
Outcome<Done> PostgresDatabase::transaction(TransactionMode, std::function<Outcome<Done>(SqlConnection&)> const& work)
{
    // Row locks (the dialect's FOR UPDATE) order writers; READ COMMITTED gives each statement a fresh view.
    return with_connection([&](Connection& connection) -> Outcome<Done> {
        TRY(connection.execute("BEGIN", {}));
        auto outcome = work(connection);
        if (outcome.is_error()) {
            // A lost connection has no session left to roll back; the server ends the transaction
            // itself. The result of ROLLBACK is dropped so that the caller gets the error of the
            // work.
            if (!connection.lost())
                (void)connection.execute("ROLLBACK", {});
            return outcome;
        }
        TRY(connection.execute("COMMIT", {}));
        return Done{};
    });
}

} // namespace quorvel::server
