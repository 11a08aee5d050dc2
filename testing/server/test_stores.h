#pragma once

#include "core/account_store.h"
#include "core/sql_database.h"
#include "testing/server/postgres_cluster.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <string>

namespace quorvel::server::testing {

enum class StoreKind {
    Sqlite,
    Postgres,
};

inline std::string store_kind_name(::testing::TestParamInfo<StoreKind> const& info)
{
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

// The program's one cluster, started on first use and stopped when the program ends.
PostgresCluster& shared_cluster();

// Where a test's data lives: a fresh SQLite file or a fresh PostgreSQL database.
class TestDatabase {
public:
    explicit TestDatabase(StoreKind kind);
    TestDatabase(TestDatabase const&) = delete;
    TestDatabase& operator=(TestDatabase const&) = delete;

    StoreKind kind() const { return m_kind; }
    std::filesystem::path const& folder() const { return m_folder.path(); }
    std::string const& url() const { return m_url; }
    std::filesystem::path file() const { return m_folder / "db.sqlite3"; }
    // A store on this data; several may be open at once, as several servers would be.
    Result<std::unique_ptr<AccountStore>> open_store(Clock clock) const;
    // The database under the store, for what the store does not show.
    Result<std::unique_ptr<SqlDatabase>> open_raw() const;

private:
    StoreKind m_kind;
    testing_support::TempFolder m_folder;
    std::string m_url;
};

} // namespace quorvel::server::testing
