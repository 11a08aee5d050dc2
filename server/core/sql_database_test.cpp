#include "core/postgres_database.h"
#include "core/sqlite_database.h"
#include "core/statement_cache.h"
#include "testing/server/test_stores.h"

#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

using testing::StoreKind;
using testing::TestDatabase;

class SqlDatabaseTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == StoreKind::Sqlite) {
            auto opened = SqliteDatabase::open(m_database.file());
            ASSERT_TRUE(opened.is_ok()) << opened.error().message;
            m_sqlite = opened.value().get();
            m_handle = opened.release_value();
        } else {
            // One connection, so that every statement lands on the one counted.
            auto opened = PostgresDatabase::connect(m_database.url(), 1);
            ASSERT_TRUE(opened.is_ok()) << opened.error().message;
            m_handle = opened.release_value();
        }
    }

    // What the database itself holds prepared for this connection.
    std::int64_t prepared_statements()
    {
        if (m_sqlite)
            return m_sqlite->prepared_statements();
        auto rows = m_handle->query("SELECT COUNT(*) FROM pg_prepared_statements");
        EXPECT_TRUE(rows.is_ok()) << rows.error().message;
        return rows.is_ok() ? sql_int(rows.value().front()[0]) : -1;
    }

    // A text of its own for each `n`, as distinct order lists and filters make.
    static std::string distinct_sql(int n) { return "SELECT CAST(? AS BIGINT) + " + std::to_string(n); }

    std::int64_t answer(SqlConnection& connection, int n)
    {
        auto rows = connection.query(distinct_sql(n), { std::int64_t{ 1000 } });
        EXPECT_TRUE(rows.is_ok()) << n << ": " << rows.error().message;
        return rows.is_ok() ? sql_int(rows.value().front()[0]) : -1;
    }

    TestDatabase m_database{ GetParam() };
    std::unique_ptr<SqlDatabase> m_handle;
    SqliteDatabase* m_sqlite{ nullptr };
};

INSTANTIATE_TEST_SUITE_P(
    Stores, SqlDatabaseTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), testing::store_kind_name);

TEST_P(SqlDatabaseTest, ManyDistinctStatementsKeepOnlyTheRecentOnesPrepared)
{
    constexpr int distinct = 1500;
    for (int n = 0; n < distinct / 2; ++n) {
        auto rows = m_handle->query(distinct_sql(n), { std::int64_t{ 1000 } });
        ASSERT_TRUE(rows.is_ok()) << n << ": " << rows.error().message;
        EXPECT_EQ(sql_int(rows.value().front()[0]), 1000 + n);
    }
    // Statements go and come inside a transaction too, and the work still commits.
    auto done = m_handle->transaction(TransactionMode::Write, [&](SqlConnection& connection) -> Outcome<Done> {
        for (int n = distinct / 2; n < distinct; ++n)
            EXPECT_EQ(answer(connection, n), 1000 + n);
        // Long gone from the cache, the first ones are prepared again and answer as before; the
        // latest are still there.
        for (int n : { 0, 1, 2, distinct - 1, distinct - 2 })
            EXPECT_EQ(answer(connection, n), 1000 + n);
        return Done{};
    });
    ASSERT_TRUE(done.is_ok()) << done.error().message;

    auto held = prepared_statements();
    EXPECT_GT(held, 0);
    EXPECT_LE(held, static_cast<std::int64_t>(statement_cache_capacity));
}

TEST(StatementCache, TheLeastRecentlyUsedGoesFirst)
{
    StatementCache<int> cache(3);
    EXPECT_FALSE(cache.insert("a", 1));
    EXPECT_FALSE(cache.insert("b", 2));
    EXPECT_FALSE(cache.insert("c", 3));
    ASSERT_NE(cache.find("a"), nullptr); // "b" is now the oldest
    EXPECT_EQ(cache.insert("d", 4), 2);
    EXPECT_EQ(cache.find("b"), nullptr);
    EXPECT_EQ(cache.insert("e", 5), 3);
    EXPECT_EQ(*cache.find("a"), 1);
    EXPECT_EQ(*cache.find("d"), 4);
    EXPECT_EQ(cache.size(), 3U);
}

} // namespace
} // namespace quorvel::server
