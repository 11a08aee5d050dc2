#pragma once

#include "base/result.h"
#include "core/sql_database.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace quorvel::server {

// One numbered step of the schema. Steps are applied in order, each once, and never changed after a
// release: a change of schema is a new step.
struct Migration {
    std::int64_t version;
    std::string_view sql;
};

std::span<Migration const> sqlite_migrations();
std::span<Migration const> postgres_migrations();

// Brings the schema to the last of `migrations` in one transaction. Servers starting together take
// turns (the dialect's migration lock, or SQLite's write lock), so each step runs once. A database
// whose schema is newer than `migrations` is refused: an older server would misread it.
Result<void> migrate(SqlDatabase& database, std::span<Migration const> migrations, std::int64_t now);

// A database brought to the current schema, ready for the store or for a copy.
Result<std::unique_ptr<SqlDatabase>> open_sqlite_database(std::filesystem::path const& file, std::int64_t now);
Result<std::unique_ptr<SqlDatabase>> open_postgres_database(std::string const& url, int pool_size, std::int64_t now);

// The tables of the schema in an order where every row's references come before it, with their columns.
struct TableColumns {
    std::string_view table;
    std::string_view columns;
    std::string_view order_by;
    // Whether `id` is counted by the database (an identity column in PostgreSQL).
    bool counted_id{ false };
};
std::span<TableColumns const> schema_tables();

} // namespace quorvel::server
