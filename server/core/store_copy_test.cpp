/*
 * Fills a SQLite store through its ordinary methods, copies it into PostgreSQL with
 * copy_into_empty_database, and judges the result mostly by what a store opened on the copy then
 * does. The copy itself runs on raw connections, opened after the block that held the filling
 * stores has ended. One test follows users through a successful copy; the other gives the target
 * an account first and expects an error with its rows untouched.
 */
#include "core/schema.h"
#include "core/store_copy.h"
#include "testing/server/test_stores.h"

#include <gtest/gtest.h>
#include <map>

namespace quorvel::server {
namespace {

using testing::StoreKind;
using testing::TestDatabase;

class StoreCopy : public ::testing::Test {
protected:
    // The stores' time, which a test moves by changing this field.
    std::int64_t m_now{ 1'800'000'000 };
    Clock clock()
    {
        // Reads m_now at each call, so a store already open sees the change. The lambda holds the
        // fixture's address and must not outlive it.
        return [this] { return m_now; };
    }
    // Each stands for one database that stores and raw connections open in turn, so rows written
    // through one are there for the next.
    TestDatabase m_sqlite{ StoreKind::Sqlite };
    TestDatabase m_postgres{ StoreKind::Postgres };
};

TEST_F(StoreCopy, SignedInUsersKeepTheirSessionHistoryAndUsage)
{
    ProviderIdentity const provider_ada{ "https://id.example.com", "ada-1", "ada@example.com", "Ada",
        "https://example.com/a.png" };
    IssuedSession renewed;
    User ada;
    std::string link_token;
    std::vector<MessageRow> history;
    {
        auto from = m_sqlite.open_store(clock()).release_value();
        ada = from->sign_in_with_provider(provider_ada).release_value();
        auto bob = from->sign_in_user("bob@example.com", "Bob", "", "google").release_value();
        auto first = from->start_session(ada.id).release_value();
        // Renewing before the copy leaves Ada with a replaced token and a current one, both in the
        // same session.
        renewed = from->rotate_refresh_token(first.refresh_token).release_value();
        (void)from->start_session(bob.id).release_value();
        // Spaces the three messages 60 apart, so a copy that lost their times would show. The
        // middle one uses 0 tokens.
        for (int i = 0; i < 3; ++i, m_now += 60)
            ASSERT_TRUE(from->record_message(ada.id, "casual", "hi", "hey", i == 1 ? 0 : 5).is_ok());
        ASSERT_TRUE(from->record_message(bob.id, "formal", "hello", "greetings", 7).is_ok());
        ASSERT_TRUE(from->record_issue(ada.id, "The ring is red").is_ok());
        // A link asked for and not used yet, and the mail that shows it.
        auto token = from->create_magic_link("ada@example.com", "http://localhost:4321").release_value();
        ASSERT_TRUE(from->send_mail("ada@example.com", "http://127.0.0.1/verify?token=" + token).is_ok());
        link_token = token;
        // Taken while the source store is still open, to be compared row by row with the copy.
        history = from->messages_of(ada.id).release_value();
    }

    auto source = m_sqlite.open_raw().release_value();
    auto target = m_postgres.open_raw().release_value();
    auto copied = copy_into_empty_database(*source, *target);
    ASSERT_TRUE(copied.is_ok()) << copied.error().message;
    // A map makes the comparison independent of the order in which tables were copied.
    std::map<std::string, std::int64_t> counts(copied.value().begin(), copied.value().end());
    // Three refresh tokens are Ada's replaced one, her renewed one and Bob's; four messages are
    // Ada's three and Bob's one. Only the provider sign-in left an identity. An empty table such
    // as auth_codes is still reported with 0, while the tables left behind are not reported at
    // all.
    EXPECT_EQ(counts,
        (std::map<std::string, std::int64_t>{ { "plans", 2 }, { "users", 2 }, { "auth_codes", 0 }, { "sessions", 2 },
            { "refresh_tokens", 3 }, { "messages", 4 }, { "issue_reports", 1 }, { "user_identities", 1 } }));
    // The live link and its mail stayed behind: neither is in the new database, and the link signs no one in there.
    for (auto const* table : { "magic_links", "outbox" })
        EXPECT_EQ(sql_int(target->query(std::string("SELECT COUNT(*) FROM ") + table).value().front()[0]), 0) << table;

    auto to = m_postgres.open_store(clock()).release_value();
    // The token in the user's hands renews against the new database; the one it replaced does not.
    auto continued = to->rotate_refresh_token(renewed.refresh_token);
    ASSERT_TRUE(continued.is_ok()) << continued.error().message;
    // The same session id shows that the renewal continued the copied session and did not start
    // another.
    EXPECT_EQ(continued.value().session_id, renewed.session_id);
    EXPECT_EQ(continued.value().user.avatar_url, "https://example.com/a.png");
    // The provider's user is still linked to the account: another one with the address is not.
    EXPECT_EQ(to->sign_in_with_provider(provider_ada).value().id, ada.id);
    // Same issuer and address, different subject: only the copied identity row can tell the two
    // apart.
    auto stranger = provider_ada;
    stranger.subject = "someone-else";
    EXPECT_EQ(to->sign_in_with_provider(stranger).error().code, "identity_mismatch");
    auto moved = to->messages_of(ada.id).release_value();
    ASSERT_EQ(moved.size(), history.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
        EXPECT_EQ(moved[i].id, history[i].id);
        EXPECT_EQ(moved[i].tokens_used, history[i].tokens_used);
        EXPECT_EQ(moved[i].created_at, history[i].created_at);
    }
    // Counts the message with 0 tokens, and leaves out Bob's.
    EXPECT_EQ(to->messages_this_month(ada.id).value(), 3);
    EXPECT_TRUE(to->outbox().value().empty());
    auto redeemed = to->redeem_magic_link(link_token);
    ASSERT_TRUE(redeemed.is_error());
    EXPECT_EQ(redeemed.error().code, "otp_expired");
    // New rows are numbered after the copied ones.
    auto next = to->record_message(ada.id, "casual", "again", "once more", 1);
    ASSERT_TRUE(next.is_ok()) << next.error().message;
    // The copied messages hold ids 1 to 4, and the copy sets the sequence to MAX(id) + 1 = 5. An
    // untouched sequence would hand out ids that are already taken.
    EXPECT_EQ(next.value(), 5);
}

TEST_F(StoreCopy, ADatabaseThatHoldsAccountsIsRefusedAndLeftAsItWas)
{
    {
        auto from = m_sqlite.open_store(clock()).release_value();
        ASSERT_TRUE(from->sign_in_user("ada@example.com", "Ada", "", "google").is_ok());
        auto to = m_postgres.open_store(clock()).release_value();
        // One row in users is enough for a refusal; the seeded plans are not counted.
        ASSERT_TRUE(to->sign_in_user("someone@example.com", "Someone", "", "google").is_ok());
    }
    auto source = m_sqlite.open_raw().release_value();
    auto target = m_postgres.open_raw().release_value();
    auto copied = copy_into_empty_database(*source, *target);
    ASSERT_TRUE(copied.is_error());
    EXPECT_NE(copied.error().message.find("not empty (users has 1 rows)"), std::string::npos) << copied.error().message;
    // The refusal is returned before the first delete or insert, so Ada must not have arrived and
    // the earlier account must remain.
    auto users = target->query("SELECT email FROM users").release_value();
    ASSERT_EQ(users.size(), 1U);
    EXPECT_EQ(sql_text(users[0][0]), "someone@example.com");
}

} // namespace
} // namespace quorvel::server
