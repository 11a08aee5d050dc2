#include "core/account_store.h"
#include "core/crypto.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

class AccountStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("account-store-" + random_uuid());
        std::filesystem::create_directories(m_folder);
        auto store = AccountStore::open(m_folder / "db.sqlite3", [this] { return m_now; });
        ASSERT_TRUE(store.is_ok()) << store.error().message;
        m_store = std::move(store.value());
    }
    void TearDown() override
    {
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    User user(std::string const& email = "ada@example.com")
    {
        auto user = m_store->sign_in_user(email, "Ada", "", "google");
        EXPECT_TRUE(user.is_ok());
        return user.value();
    }

    std::filesystem::path m_folder;
    std::int64_t m_now{ 1'800'000'000 };
    std::unique_ptr<AccountStore> m_store;
};

constexpr char const* verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr char const* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

TEST_F(AccountStoreTest, AuthCodeIsGoodOnceWithinItsLifetimeForTheRightVerifier)
{
    auto id = user().id;
    struct Case {
        char const* name;
        std::string verifier;
        std::int64_t wait;
        char const* code;
    } const cases[] = {
        { "right verifier", verifier, 0, nullptr },
        { "last second", verifier, AccountStore::auth_code_lifetime - 1, nullptr },
        { "expired", verifier, AccountStore::auth_code_lifetime, "flow_state_expired" },
        { "wrong verifier", "not-the-verifier-not-the-verifier-not-the", 0, "bad_code_verifier" },
        { "challenge given as verifier", challenge, 0, "bad_code_verifier" },
        { "empty verifier", "", 0, "bad_code_verifier" },
    };
    for (auto const& test : cases) {
        auto code = m_store->create_auth_code(id, challenge, "s256");
        ASSERT_TRUE(code.is_ok());
        m_now += test.wait;
        auto redeemed = m_store->redeem_auth_code(code.value(), test.verifier);
        if (test.code) {
            ASSERT_TRUE(redeemed.is_error()) << test.name;
            EXPECT_EQ(redeemed.error().code, test.code) << test.name;
        } else {
            ASSERT_TRUE(redeemed.is_ok()) << test.name << ": " << redeemed.error().message;
            EXPECT_EQ(redeemed.value().id, id);
        }
        // Whatever the first attempt did, the code is gone.
        auto again = m_store->redeem_auth_code(code.value(), verifier);
        ASSERT_TRUE(again.is_error()) << test.name;
        EXPECT_EQ(again.error().code, "flow_state_not_found") << test.name;
    }
}

TEST_F(AccountStoreTest, RefreshTokensRotateAndEndWithTheSession)
{
    auto first = m_store->start_session(user().id);
    ASSERT_TRUE(first.is_ok());
    auto second = m_store->rotate_refresh_token(first.value().refresh_token);
    ASSERT_TRUE(second.is_ok());
    EXPECT_EQ(second.value().session_id, first.value().session_id);
    EXPECT_NE(second.value().refresh_token, first.value().refresh_token);

    auto reused = m_store->rotate_refresh_token(first.value().refresh_token);
    ASSERT_TRUE(reused.is_error());
    EXPECT_EQ(reused.error().code, "refresh_token_already_used");

    ASSERT_TRUE(m_store->end_sessions_of(first.value().user.id).is_ok());
    EXPECT_FALSE(m_store->session_active(first.value().session_id));
    auto after_sign_out = m_store->rotate_refresh_token(second.value().refresh_token);
    ASSERT_TRUE(after_sign_out.is_error());
    EXPECT_EQ(after_sign_out.error().code, "session_expired");
    EXPECT_EQ(m_store->rotate_refresh_token("never-issued").error().code, "refresh_token_not_found");
}

TEST_F(AccountStoreTest, StoresOnlyDigestsOfOneTimeSecrets)
{
    auto id = user().id;
    auto code = m_store->create_auth_code(id, challenge, "s256").release_value();
    auto session = m_store->start_session(id).release_value();
    auto link = m_store->create_magic_link("ada@example.com", "http://localhost:1").release_value();
    m_store.reset();

    // The raw file, write-ahead log included, must not hold any secret as issued.
    std::string bytes;
    for (auto const& entry : std::filesystem::directory_iterator(m_folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        bytes += std::string(std::istreambuf_iterator<char>(file), {});
    }
    for (auto const& secret : { code, session.refresh_token, link })
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    EXPECT_NE(bytes.find(sha256_hex(code)), std::string::npos);
}

TEST_F(AccountStoreTest, MagicLinkWorksOnceAndCreatesTheAccount)
{
    auto token = m_store->create_magic_link("new@example.com", "http://localhost:5000").release_value();
    auto used = m_store->redeem_magic_link(token);
    ASSERT_TRUE(used.is_ok());
    EXPECT_EQ(used.value().user.email, "new@example.com");
    EXPECT_EQ(used.value().redirect_to, "http://localhost:5000");
    EXPECT_EQ(m_store->redeem_magic_link(token).error().code, "otp_expired");

    auto late = m_store->create_magic_link("new@example.com", "http://localhost:5000").release_value();
    m_now += AccountStore::magic_link_lifetime;
    EXPECT_EQ(m_store->redeem_magic_link(late).error().code, "otp_expired");
}

TEST_F(AccountStoreTest, MonthlyCountStartsAgainOnTheFirst)
{
    m_now = 1'798'761'599; // 2026-12-31T23:59:59Z
    auto id = user().id;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_store->record_message(id, "casual", "hi", "hey", 2).is_ok());
    EXPECT_EQ(m_store->messages_this_month(id).value(), 3);
    m_now += 1; // 2027-01-01T00:00:00Z
    EXPECT_EQ(m_store->messages_this_month(id).value(), 0);
    EXPECT_EQ(m_store->messages_of(id).value().size(), 3U);
    EXPECT_EQ(m_store->plan_of(id).value().name, "Free");
}

TEST_F(AccountStoreTest, SchemaSurvivesReopeningTheFile)
{
    auto id = user().id;
    ASSERT_TRUE(m_store->record_message(id, "casual", "hi", "hey", 2).is_ok());
    m_store.reset();
    auto reopened = AccountStore::open(m_folder / "db.sqlite3", [this] { return m_now; });
    ASSERT_TRUE(reopened.is_ok()) << reopened.error().message;
    EXPECT_EQ(reopened.value()->messages_of(id).value().size(), 1U);
    EXPECT_EQ(reopened.value()->plans().value().size(), 2U);
}

} // namespace
} // namespace quorvel::server
