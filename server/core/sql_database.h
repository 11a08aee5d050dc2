#pragma once

#include "core/outcome.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;
using SqlRows = std::vector<SqlRow>;
using SqlParameters = std::vector<SqlValue>;

std::int64_t sql_int(SqlValue const& value, std::int64_t fallback = 0);
std::string sql_text(SqlValue const& value);
bool sql_is_null(SqlValue const& value);

// What a client is told when the database cannot be reached: never the driver's own text.
Refusal database_unavailable();
// A statement the database refused: a fault of ours, whose details go to the log only.
Refusal database_failed();
// Writes a database fault to standard error, where the operator reads it; clients see the refusals above.
void report_database_fault(std::string_view what);

// The few places where the two databases need different SQL; everything else is written once, with
// `?` for each bound parameter.
struct SqlDialect {
    // A condition on the column `email` that matches the bound address without regard to ASCII case.
    std::string_view email_matches;
    // Appended to a SELECT over users aliased `u` whose row must stay locked until the transaction ends.
    std::string_view lock_user_row;
    // Run first in the transaction that applies migrations, so that servers starting together take turns.
    std::string_view migration_lock;
    // Where the database does it in one statement: records a message if the plan allows one more (bound:
    // user, style, message, generated text, tokens, now, start of the month), answering the new id (null
    // when refused) and the plan's id, name, message limit and character limit. Empty: a transaction does it.
    std::string_view record_message;
    // Compares a text column with a bound LIKE pattern (escape `\`) without regard to case.
    std::string_view like_ignoring_case;
};

// One connection, used by one thread for the length of a transaction.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual Outcome<SqlRows> query(std::string_view sql, SqlParameters const& parameters = {}) = 0;
    // The number of rows changed.
    virtual Outcome<std::int64_t> execute(std::string_view sql, SqlParameters const& parameters = {}) = 0;
    // Statements without parameters, one after another (migrations).
    virtual Outcome<Done> run_script(std::string_view sql) = 0;
};

enum class TransactionMode {
    Read,
    // Takes SQLite's write lock at the start, so that what is read cannot change before the write.
    Write,
};

// A database behind one or more connections. Values are always bound, never spliced into the text.
class SqlDatabase {
public:
    virtual ~SqlDatabase() = default;
    virtual SqlDialect const& dialect() const = 0;
    // One statement in a transaction of its own.
    virtual Outcome<SqlRows> query(std::string_view sql, SqlParameters const& parameters = {}) = 0;
    // Runs `work` on one connection in one transaction: committed when it returns Done, rolled back
    // when it refuses (its refusal is the answer).
    virtual Outcome<Done> transaction(TransactionMode mode, std::function<Outcome<Done>(SqlConnection&)> const& work)
        = 0;
    // Where the data is, for the start-up line; never a password.
    virtual std::string description() const = 0;
};

} // namespace quorvel::server
