#include "core/store_copy.h"

#include "core/schema.h"

namespace quorvel::server {

namespace {

// Live sign-in links, and the mails that carry them, sign in whoever holds them: a move does not
// spread them to another database. A link not used yet is asked for again.
bool left_behind(std::string_view table)
{
    return table == "magic_links" || table == "outbox";
}

std::string placeholders(std::string_view columns)
{
    // One mark more than there are commas: "id, name, email" has two and gives "?, ?, ?".
    std::string marks = "?";
    for (char c : columns) {
        if (c == ',')
            marks += ", ?";
    }
    return marks;
}

} // namespace

Result<std::vector<std::pair<std::string, std::int64_t>>> copy_into_empty_database(SqlDatabase& from, SqlDatabase& to)
{
    std::vector<std::pair<std::string, std::int64_t>> copied;
    std::string refused;
    auto done = to.transaction(TransactionMode::Write, [&](SqlConnection& target) -> Outcome<Done> {
        // No server may upgrade the schema while rows arrive.
        if (!to.dialect().migration_lock.empty())
            TRY(target.query(to.dialect().migration_lock));
        for (auto const& table : schema_tables()) {
            if (table.table == "plans")
                continue;
            auto count = TRY(target.query("SELECT COUNT(*) FROM " + std::string(table.table)));
            if (sql_int(count.front()[0]) > 0) {
                refused = "The PostgreSQL database is not empty (" + std::string(table.table) + " has "
                    + std::to_string(sql_int(count.front()[0])) + " rows): copy only into a new database";
                return Done{};
            }
        }
        TRY(target.execute("DELETE FROM plans", {}));
        for (auto const& table : schema_tables()) {
            if (left_behind(table.table))
                continue;
            auto rows = TRY(from.query("SELECT " + std::string(table.columns) + " FROM " + std::string(table.table)
                + " ORDER BY " + std::string(table.order_by)));
            auto insert = "INSERT INTO " + std::string(table.table) + " (" + std::string(table.columns) + ") VALUES ("
                + placeholders(table.columns) + ")";
            for (auto const& row : rows)
                TRY(target.execute(insert, row));
            copied.emplace_back(table.table, static_cast<std::int64_t>(rows.size()));
            // Counted ids go on after the copied ones.
            if (table.counted_id)
                TRY(target.query("SELECT setval(pg_get_serial_sequence('" + std::string(table.table)
                    + "', 'id'), COALESCE(MAX(id), 0) + 1, false) FROM " + std::string(table.table)));
        }
        return Done{};
    });
    if (done.is_error())
        return Error::from("The copy failed and nothing was written: " + done.error().message);
    if (!refused.empty())
        return Error::from(refused);
    return copied;
}

} // namespace quorvel::server
