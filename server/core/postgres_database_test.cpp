#include "core/account_store.h"
#include "core/postgres_database.h"
#include "testing/server/test_stores.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quorvel::server {
namespace {

using testing::StoreKind;
using testing::TestDatabase;

TEST(PostgresDatabase, AnUnreachableDatabaseFailsTheStartAtOnceAndSaysSo)
{
    // The cluster's port once it is stopped: nothing listens there.
    auto started = std::chrono::steady_clock::now();
    auto store = open_postgres_store({ "postgresql://quorvel@127.0.0.1:1/none?connect_timeout=3" }, system_clock());
    ASSERT_TRUE(store.is_error());
    EXPECT_NE(store.error().message.find("Could not connect to the database"), std::string::npos)
        << store.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(PostgresDatabase, ConnectsOverTheUnixSocketAndNamesNoPassword)
{
    auto url = testing::shared_cluster().create_database(true);
    ASSERT_TRUE(url.is_ok()) << url.error().message;
    // Trust authentication lets any password through, so the URL may carry one for the check below.
    auto with_password = "postgresql://quorvel:hunter2-secret@/" + url.value().substr(url.value().find("@/") + 2);
    auto store = open_postgres_store({ with_password }, system_clock());
    ASSERT_TRUE(store.is_ok()) << store.error().message;
    EXPECT_TRUE(store.value()->description().starts_with("postgresql://quorvel@/quorvel_"))
        << store.value()->description();
    EXPECT_EQ(store.value()->description().find("hunter2"), std::string::npos);
    EXPECT_TRUE(store.value()->sign_in_user("socket@example.com", "S", "", "google").is_ok());
}

// The database goes away under a running store and comes back: refusals meanwhile say "unavailable"
// (never the driver's text), and the same store serves again without being opened anew.
TEST(PostgresDatabase, ServesAgainByItselfOnceTheDatabaseIsBack)
{
    TestDatabase database(StoreKind::Postgres);
    auto store = database.open_store(system_clock()).release_value();
    auto user = store->sign_in_user("outage@example.com", "O", "", "google").release_value();
    // Every pooled connection has been used, so each has something to lose.
    std::vector<std::thread> warm;
    warm.reserve(4);
    for (int i = 0; i < 4; ++i)
        warm.emplace_back([&] { (void)store->messages_this_month(user.id); });
    for (auto& thread : warm)
        thread.join();

    ASSERT_TRUE(testing::shared_cluster().stop_immediately().is_ok());
    for (int i = 0; i < 3; ++i) {
        auto during = store->record_message(user.id, "casual", "hi", "hey", 1);
        ASSERT_TRUE(during.is_error());
        EXPECT_EQ(during.error().status, 503);
        EXPECT_EQ(during.error().code, "database_unavailable");
        EXPECT_EQ(store->session_active("any").error().status, 503);
    }
    ASSERT_TRUE(testing::shared_cluster().start_again().is_ok());

    for (int i = 0; i < 6; ++i) {
        auto after = store->record_message(user.id, "casual", "hi", "hey", 1);
        ASSERT_TRUE(after.is_ok()) << i << ": " << after.error().message;
    }
    EXPECT_EQ(store->messages_this_month(user.id).value(), 6);
}

} // namespace
} // namespace quorvel::server
