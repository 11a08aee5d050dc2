/*
 * Gives store tests their data in SQLite or PostgreSQL behind one class. The first PostgreSQL
 * database starts a cluster that sits in a single slot, and later ones share it, each with a
 * database of its own. A global test environment empties the slot at the end.
 */
#include "testing/server/test_stores.h"

#include "core/crypto.h"
#include "core/schema.h"

namespace quorvel::server::testing {

namespace {

std::unique_ptr<PostgresCluster>& cluster_slot()
{
    // Made on the first call, so it does not depend on the order in which globals are initialized.
    static std::unique_ptr<PostgresCluster> cluster;
    return cluster;
}

// Stops the cluster after the last test, before static destruction.
class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { cluster_slot().reset(); }
};

// Registered before main runs; GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

} // namespace

PostgresCluster& shared_cluster()
{
    auto& cluster = cluster_slot();
    if (!cluster) {
        auto started = PostgresCluster::start();
        if (started.is_error()) {
            ADD_FAILURE() << started.error().message;
            // The caller is owed a reference, so there is no way on without a cluster.
            std::abort();
        }
        cluster = started.release_value();
    }
    return *cluster;
}

TestDatabase::TestDatabase(StoreKind kind)
    : m_kind(kind)
    , m_folder("quorvel-store")
{
    // SQLite needs no step here and leaves the URL empty.
    if (kind == StoreKind::Postgres) {
        auto url = shared_cluster().create_database();
        EXPECT_TRUE(url.is_ok()) << url.error().message;
        if (url.is_ok())
            m_url = url.value();
    }
}

Result<std::unique_ptr<AccountStore>> TestDatabase::open_store(Clock clock) const
{
    if (m_kind == StoreKind::Sqlite)
        return open_sqlite_store(file(), std::move(clock));
    return open_postgres_store({ m_url, 4 }, std::move(clock));
}

Result<std::unique_ptr<SqlDatabase>> TestDatabase::open_raw() const
{
    if (m_kind == StoreKind::Sqlite)
        return open_sqlite_database(file(), 0);
    return open_postgres_database(m_url, 2, 0);
}

} // namespace quorvel::server::testing
