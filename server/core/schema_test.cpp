/*
 * Checks that opening a store brings its database to the current schema, or refuses it. The
 * starting points are an old file without a version table, a database marked with a version from
 * the future, and a new database opened by four threads at once. open_store takes the path a
 * server would, while open_raw gives a plain connection for reading or changing tables behind the
 * store's back. The old file exists for SQLite only; the other two tests run on both kinds of
 * store.
 */
#include "core/schema.h"
#include "core/sqlite_database.h"
#include "testing/server/test_stores.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace quorvel::server {
namespace {

using testing::StoreKind;
using testing::TestDatabase;

// A set hides a version recorded twice, so this shows which steps ran and not how often.
std::set<std::int64_t> applied_versions(SqlDatabase& database)
{
    std::set<std::int64_t> versions;
    for (auto const& row : database.query("SELECT version FROM schema_migrations").release_value())
        versions.insert(sql_int(row[0]));
    return versions;
}

// Read from the migrations themselves, so a new step needs no change in these tests.
std::set<std::int64_t> all_versions(std::span<Migration const> migrations)
{
    std::set<std::int64_t> versions;
    for (auto const& migration : migrations)
        versions.insert(migration.version);
    return versions;
}

// A file as the first releases left it: their schema, no version table, a user with history.
constexpr char const* first_release_file = R"sql(
CREATE TABLE plans (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, message_limit INTEGER NOT NULL,
    char_limit INTEGER NOT NULL, is_default INTEGER NOT NULL DEFAULT 0);
INSERT INTO plans VALUES (1, 'Free', 50, 1000, 1), (2, 'Pro', 1000, 5000, 0);
CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, full_name TEXT NOT NULL DEFAULT '',
    avatar_url TEXT NOT NULL DEFAULT '', provider TEXT NOT NULL, plan_id INTEGER REFERENCES plans(id),
    created_at INTEGER NOT NULL);
CREATE TABLE auth_codes (code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
    challenge TEXT NOT NULL, method TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), created_at INTEGER NOT NULL,
    ended_at INTEGER);
CREATE TABLE refresh_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id),
    revoked INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE magic_links (token_hash TEXT PRIMARY KEY, email TEXT NOT NULL, redirect_to TEXT NOT NULL,
    expires_at INTEGER NOT NULL);
CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient TEXT NOT NULL, link TEXT NOT NULL,
    sent_at INTEGER NOT NULL);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL REFERENCES users(id),
    style TEXT NOT NULL, message TEXT NOT NULL, generated_text TEXT NOT NULL, tokens_used INTEGER,
    created_at INTEGER NOT NULL);
CREATE INDEX messages_by_user ON messages (user_id, created_at);
CREATE TABLE issue_reports (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL REFERENCES users(id),
    message TEXT NOT NULL, created_at INTEGER NOT NULL);
INSERT INTO users VALUES ('u-1', 'Old@Example.com', 'Old Timer', '', 'google', 1, 1700000000);
INSERT INTO sessions VALUES ('s-1', 'u-1', 1700000000, NULL);
INSERT INTO messages (user_id, style, message, generated_text, tokens_used, created_at)
    VALUES ('u-1', 'casual', 'hi', 'hey', 3, 1700000100);
)sql";

TEST(Schema, AFileOfTheFirstReleasesIsUpgradedInPlace)
{
    TestDatabase database(StoreKind::Sqlite);
    {
        // `old` lives only in this block, so its connection is closed before the store opens the
        // same file.
        auto old = SqliteDatabase::open(database.file()).release_value();
        auto written = old->transaction(TransactionMode::Write,
            [](SqlConnection& connection) -> Outcome<Done> { return connection.run_script(first_release_file); });
        ASSERT_TRUE(written.is_ok());
    }
    // The clock stands 200 seconds after the old session began and 100 after its message, so the
    // old rows lie in the recent past.
    auto store = database.open_store([] { return std::int64_t{ 1'700'000'200 }; });
    ASSERT_TRUE(store.is_ok()) << store.error().message;
    EXPECT_EQ(store.value()->sign_in_user("old@example.com", "Old Timer", "", "google").value().id, "u-1");
    // An account from before provider identities were kept is linked at its next provider sign-in.
    EXPECT_EQ(store.value()
                  ->sign_in_with_provider({ "https://id.example.com", "old-1", "old@example.com", "Old", "" })
                  .value()
                  .id,
        "u-1");
    // The old row has no end time, so the upgrade must leave its user signed in.
    EXPECT_TRUE(store.value()->session_active("s-1").value());
    auto history = store.value()->messages_of("u-1").value();
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history[0].tokens_used, 3);
    // The old file already had its two plans; a third or fourth would mean that the upgrade seeded
    // them again.
    EXPECT_EQ(store.value()->plans().value().size(), 2U);
    // The file came without a version table, yet afterwards every step is recorded, also those
    // whose tables it already had.
    EXPECT_EQ(applied_versions(*database.open_raw().release_value()), all_versions(sqlite_migrations()));
}

// Has no state of its own; it only hands each test the kind of store through GetParam().
class SchemaTest : public ::testing::TestWithParam<StoreKind> { };

INSTANTIATE_TEST_SUITE_P(
    Stores, SchemaTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), testing::store_kind_name);

TEST_P(SchemaTest, ADatabaseOfANewerServerIsRefused)
{
    TestDatabase database(GetParam());
    auto clock = [] { return std::int64_t{ 1'800'000'000 }; };
    // The first opening creates the schema and the version table. The store is a temporary and is
    // gone by the end of the statement.
    ASSERT_TRUE(database.open_store(clock).is_ok());
    {
        auto raw = database.open_raw().release_value();
        // 99 plays a step that this server does not know. It works only while it is above the last
        // version of both migration lists.
        ASSERT_TRUE(raw->query("INSERT INTO schema_migrations (version, applied_at) VALUES (99, 0)").is_ok());
    }
    // The same call that succeeded above must now fail, and the added version row is the only
    // difference.
    auto refused = database.open_store(clock);
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message.find("schema is at version 99, newer than this quorvel-server knows"),
        std::string::npos)
        << refused.error().message;
}

TEST_P(SchemaTest, ServersStartingTogetherApplyEachStepOnce)
{
    TestDatabase database(GetParam());
    std::vector<std::thread> servers;
    servers.reserve(4);
    // Raised from four threads at once, hence atomic.
    std::atomic<int> opened{ 0 };
    for (int i = 0; i < 4; ++i) {
        servers.emplace_back([&] {
            auto store = database.open_store([] { return std::int64_t{ 1'800'000'000 }; });
            // The message is read only when the check fails, so error() is not called on a store
            // that opened.
            EXPECT_TRUE(store.is_ok()) << store.error().message;
            opened += store.is_ok() ? 1 : 0;
        });
    }
    // The threads use `database` and `opened` by reference, and the counts below are final only
    // once all four have ended.
    for (auto& server : servers)
        server.join();
    EXPECT_EQ(opened, 4);
    auto raw = database.open_raw().release_value();
    // Equal counts mean that no version was recorded twice: two steps applied by two servers would
    // give 4 rows against 2 distinct versions.
    auto rows = raw->query("SELECT COUNT(*), COUNT(DISTINCT version) FROM schema_migrations").release_value();
    EXPECT_EQ(sql_int(rows[0][0]), sql_int(rows[0][1]));
    // The two kinds have separate migration lists, so the expected versions depend on the
    // parameter.
    EXPECT_EQ(applied_versions(*raw),
        all_versions(GetParam() == StoreKind::Sqlite ? sqlite_migrations() : postgres_migrations()));
    // The seeded plans went in once.
    EXPECT_EQ(sql_int(raw->query("SELECT COUNT(*) FROM plans").release_value()[0][0]), 2);
}

} // namespace
} // namespace quorvel::server
