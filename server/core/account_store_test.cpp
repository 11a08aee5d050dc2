/*
 * Runs one set of cases against each kind of store, driving AccountStore through its public
 * interface and checking the answers, error codes and row contents it gives. The fixture owns the
 * database, a hand-moved clock and a first store; cases that need a second server call open()
 * again, which gives another store on the same data and the same clock. Lifetimes are tested by
 * moving the clock to the second before a limit or onto the limit itself, so nothing sleeps. A few
 * cases go past the interface with raw SQL or file reads, to set a plan limit or to see what was
 * really written.
 */
#include "core/account_store.h"
#include "core/crypto.h"
#include "core/rest_query.h"
#include "testing/server/test_stores.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace quorvel::server {
namespace {

using testing::StoreKind;
using testing::TestDatabase;

// Every case runs against SQLite and against PostgreSQL: the routes must not be able to tell them apart.
class AccountStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        // The database must exist before open(), which asks it for a store. The ASSERT below ends
        // the set-up when that fails, so no case body runs on a null store.
        m_database = std::make_unique<TestDatabase>(GetParam());
        m_store = open();
        ASSERT_TRUE(m_store);
    }
    void TearDown() override
    {
        // The store goes before the database it works on; the other order would leave it open on a
        // database object already destroyed.
        m_store.reset();
        m_database.reset();
    }

    // Opens one more store on this case's database. Cases use the second one as another server:
    // whatever it sees of the first one's work must have come through the database.
    std::unique_ptr<AccountStore> open()
    {
        // The clock reads m_now at each call rather than copying it, so moving m_now once moves
        // time for every store opened here, those already open included.
        auto store = m_database->open_store([this] { return m_now.load(); });
        // The streamed text is evaluated only when the check fails, so error() is not asked of a
        // good result.
        EXPECT_TRUE(store.is_ok()) << store.error().message;
        return store.is_ok() ? store.release_value() : nullptr;
    }

    // Signs in without a provider identity, so the account stays unlinked. Calling it again with
    // the same address gives the same account, which the cases use to get an id back.
    User user(std::string const& email = "ada@example.com")
    {
        auto user = m_store->sign_in_user(email, "Ada", "", "google");
        EXPECT_TRUE(user.is_ok()) << user.error().message;
        return user.value();
    }

    // Writes to the plans table directly, since AccountStore has no call that changes a limit.
    // Small limits such as 2 or 3 let a case use up a plan in a few messages. It returns void
    // because the ASSERT macros need that.
    void set_free_limit(std::int64_t limit)
    {
        auto raw = m_database->open_raw();
        ASSERT_TRUE(raw.is_ok()) << raw.error().message;
        ASSERT_TRUE(raw.value()->query("UPDATE plans SET message_limit = ? WHERE name = 'Free'", { limit }).is_ok());
    }

    // Declaration order matters: members are destroyed in reverse, so the store goes first, then
    // the clock value its lambda reads, then the database.
    std::unique_ptr<TestDatabase> m_database;
    // Atomic because the cases with threads run several stores at once, and their clocks all read
    // this value.
    std::atomic<std::int64_t> m_now{ 1'800'000'000 };
    std::unique_ptr<AccountStore> m_store;
};

// Makes two tests of each TEST_P, one per store kind; the last argument names them, so a failure
// shows which database it came from.
INSTANTIATE_TEST_SUITE_P(
    Stores, AccountStoreTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), testing::store_kind_name);

// A matching PKCE pair: under the method s256 the challenge is the base64url form of the
// verifier's SHA-256 digest, so changing one means changing the other.
constexpr char const* verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr char const* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

TEST_P(AccountStoreTest, AuthCodeIsGoodOnceWithinItsLifetimeForTheRightVerifier)
{
    auto id = user().id;
    // A null `code` means the redemption must succeed; otherwise it is the error expected. `wait`
    // is the number of seconds between making the code and redeeming it. With a lifetime of 300,
    // an age of 299 still works and an age of 300 does not.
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
        // The clock is not set back between cases. That does no harm, as each round makes its own
        // code and its age counts from there: the third case starts 299 seconds late but still
        // waits its full 300.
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
        // The second try brings the right verifier in every case, so the refusal can only mean
        // that the code is gone. An expired code answers flow_state_expired the first time and
        // flow_state_not_found the second, so even a failed redemption uses the code up.
        EXPECT_EQ(again.error().code, "flow_state_not_found") << test.name;
    }
}

TEST_P(AccountStoreTest, SignInFlowIsTakenOnceByAnyServerWithinItsLifetime)
{
    // The values follow the field order of SignInFlow. All five are strings, so two swapped ones
    // would still compile; the checks below therefore compare field by field.
    SignInFlow const flow{ "nonce-1", verifier, "http://localhost:4321", challenge, "s256" };
    ASSERT_TRUE(m_store->begin_sign_in_flow("state-1", flow).is_ok());
    ASSERT_TRUE(m_store->begin_sign_in_flow("state-2", flow).is_ok());
    // Another server on the same data finishes what this one began.
    auto other = open();
    ASSERT_TRUE(other);
    auto taken = other->take_sign_in_flow("state-1");
    ASSERT_TRUE(taken.is_ok()) << taken.error().message;
    EXPECT_EQ(taken.value().nonce, flow.nonce);
    EXPECT_EQ(taken.value().verifier, flow.verifier);
    EXPECT_EQ(taken.value().redirect_to, flow.redirect_to);
    EXPECT_EQ(taken.value().code_challenge, flow.code_challenge);
    EXPECT_EQ(taken.value().code_challenge_method, flow.code_challenge_method);
    // Taken through the other store, yet gone for this one too. A state that was used and one that
    // was never begun get the same code.
    EXPECT_EQ(m_store->take_sign_in_flow("state-1").error().code, "flow_state_not_found");
    EXPECT_EQ(m_store->take_sign_in_flow("never-begun").error().code, "flow_state_not_found");

    // The second flow was begun before the clock moved and has not been touched, so it is now
    // exactly as old as its lifetime. It is refused as not found, unlike an auth code, which has
    // an error of its own for being late.
    m_now += AccountStore::sign_in_flow_lifetime;
    EXPECT_EQ(m_store->take_sign_in_flow("state-2").error().code, "flow_state_not_found");
}

TEST_P(AccountStoreTest, AttemptsAreCountedPerBucketOverEveryServerWithinTheWindow)
{
    auto other = open();
    ASSERT_TRUE(other);
    std::vector<std::int64_t> counts;
    counts.reserve(4);
    // Even turns go to one store and odd turns to the other. The result 1, 2, 3, 4 needs one
    // shared count; separate counts would give 1, 1, 2, 2.
    for (int i = 0; i < 4; ++i)
        counts.push_back((i % 2 == 0 ? *m_store : *other).count_attempt("email:a", 60).value());
    EXPECT_EQ(counts, (std::vector<std::int64_t>{ 1, 2, 3, 4 }));
    EXPECT_EQ(m_store->count_attempt("email:b", 60).value(), 1);

    // The window runs from its first attempt: a second before its end still counts, its end starts anew.
    m_now += 59;
    EXPECT_EQ(m_store->count_attempt("email:a", 60).value(), 5);
    m_now += 1;
    // At 60 seconds after the first attempt the count is 1 again, although the fifth attempt came
    // just a second ago: later attempts do not lengthen the window. The next line shows that the
    // new window goes on counting.
    EXPECT_EQ(m_store->count_attempt("email:a", 60).value(), 1);
    EXPECT_EQ(m_store->count_attempt("email:a", 60).value(), 2);
}

TEST_P(AccountStoreTest, AttemptsCountedAtOnceAreNeverLost)
{
    std::vector<std::thread> servers;
    servers.reserve(4);
    std::atomic<int> failures{ 0 };
    for (int i = 0; i < 4; ++i) {
        // Each thread opens its own store, so the attempts meet in the database and not in one
        // shared object. A store that fails to open adds ten failures.
        servers.emplace_back([&] {
            auto store = open();
            for (int j = 0; j < 10; ++j)
                failures += store && store->count_attempt("client:x", 60).is_ok() ? 0 : 1;
        });
    }
    for (auto& server : servers)
        server.join();
    EXPECT_EQ(failures, 0);
    // Four threads of ten attempts make 40, and this call is the 41st. A lost update would show as
    // a smaller number.
    EXPECT_EQ(m_store->count_attempt("client:x", 60).value(), 41);
}

TEST_P(AccountStoreTest, RefreshTokensRotateAndEndWithTheSession)
{
    auto first = m_store->start_session(user().id);
    ASSERT_TRUE(first.is_ok());
    auto second = m_store->rotate_refresh_token(first.value().refresh_token);
    ASSERT_TRUE(second.is_ok());
    // Renewal replaces the token but keeps the session, so whatever names the session by its id
    // stays valid.
    EXPECT_EQ(second.value().session_id, first.value().session_id);
    EXPECT_NE(second.value().refresh_token, first.value().refresh_token);

    auto reused = m_store->rotate_refresh_token(first.value().refresh_token);
    ASSERT_TRUE(reused.is_error());
    EXPECT_EQ(reused.error().code, "refresh_token_already_used");

    // The session id may be empty here, as Global takes in every session of the user and needs no
    // particular one.
    ASSERT_TRUE(m_store->end_sessions(first.value().user.id, "", SignOutScope::Global).is_ok());
    EXPECT_FALSE(m_store->session_active(first.value().session_id).value());
    auto after_sign_out = m_store->rotate_refresh_token(second.value().refresh_token);
    ASSERT_TRUE(after_sign_out.is_error());
    EXPECT_EQ(after_sign_out.error().code, "session_expired");
    // Three refusals are told apart: a token already spent, an unspent token whose session has
    // ended, and a token nobody was given.
    EXPECT_EQ(m_store->rotate_refresh_token("never-issued").error().code, "refresh_token_not_found");
}

TEST_P(AccountStoreTest, SignOutScopesEndTheRightSessions)
{
    auto id = user().id;
    struct Case {
        SignOutScope scope;
        bool this_one_ends;
        bool other_ends;
    } const cases[] = {
        { SignOutScope::Local, true, false },
        { SignOutScope::Others, false, true },
        { SignOutScope::Global, true, true },
    };
    // Each round starts two sessions and signs out from the first. Local must end just that one,
    // Others just the second, Global both.
    for (auto const& test : cases) {
        auto mine = m_store->start_session(id).release_value();
        auto other = m_store->start_session(id).release_value();
        ASSERT_TRUE(m_store->end_sessions(id, mine.session_id, test.scope).is_ok());
        EXPECT_EQ(!m_store->session_active(mine.session_id).value(), test.this_one_ends);
        EXPECT_EQ(!m_store->session_active(other.session_id).value(), test.other_ends);
        // The refresh token must stop together with its session, so a signed-out device cannot go
        // on through it.
        EXPECT_EQ(m_store->refresh_token_belongs_to(other.refresh_token, id).value(), !test.other_ends);
        // Ends what the round left alive, such as the second session after Local, so the next
        // round begins with no live session.
        ASSERT_TRUE(m_store->end_sessions(id, "", SignOutScope::Global).is_ok());
    }
}

TEST_P(AccountStoreTest, ALiveSessionNamesItsUser)
{
    auto ada = user();
    auto live = m_store->start_session(ada.id).release_value();
    auto ended = m_store->start_session(ada.id).release_value();
    ASSERT_TRUE(m_store->end_sessions(ada.id, ended.session_id, SignOutScope::Local).is_ok());
    auto bob = user("bob@example.com");
    auto other = m_store->start_session(bob.id).release_value();
    // An existing session asked for with an unknown user gives 404, while the same session with
    // another real user gives 403: whether the user exists is settled before whether the session
    // is theirs.
    struct Case {
        std::string session_id;
        std::string user_id;
        int status;
    } const cases[] = {
        { live.session_id, ada.id, 200 },
        { ended.session_id, ada.id, 403 },
        { "no-such-session", ada.id, 403 },
        { live.session_id, "no-such-user", 404 },
        // A token may name only a session of its own user.
        { other.session_id, ada.id, 403 },
        { live.session_id, bob.id, 403 },
    };
    for (auto const& test : cases) {
        auto found = m_store->user_of_session(test.session_id, test.user_id);
        EXPECT_EQ(found.is_ok() ? 200 : found.error().status, test.status) << test.session_id << " " << test.user_id;
        // With a refresh token, it must be one of the user's, of a session still live.
        found = m_store->user_of_session(test.session_id, test.user_id, live.refresh_token);
        EXPECT_EQ(found.is_ok() ? 200 : found.error().status, test.status) << test.session_id << " " << test.user_id;
        // Three tokens that must not do for Ada: one of another user, one of her own ended
        // session, and one never issued. The explicit std::string gives the braced list a single
        // element type.
        for (auto const& foreign : { other.refresh_token, ended.refresh_token, std::string("never-issued") }) {
            auto refused = m_store->user_of_session(test.session_id, test.user_id, foreign);
            // Only the row that would otherwise succeed turns into 401. The other rows keep their
            // 403 or 404, so the session and the user are judged before the token; even Bob's own
            // token does not change the answer for a session that is not his.
            EXPECT_EQ(refused.is_ok() ? 200 : refused.error().status, test.status == 200 ? 401 : test.status);
        }
        // Asks again without a token, to show that the refused tokens left the session as it was.
        found = m_store->user_of_session(test.session_id, test.user_id);
        EXPECT_EQ(found.is_ok() ? 200 : found.error().status, test.status) << test.session_id << " " << test.user_id;
        if (found.is_ok()) {
            EXPECT_EQ(found.value().email, "ada@example.com");
        }
    }
}

TEST_P(AccountStoreTest, SigningOutOneSessionNeedsItsOwnUser)
{
    auto ada = user();
    auto bob = user("bob@example.com");
    auto adas = m_store->start_session(ada.id).release_value();
    // The call succeeds although it ends nothing: a session id that is not the user's matches no
    // session and is not reported as an error.
    ASSERT_TRUE(m_store->end_sessions(bob.id, adas.session_id, SignOutScope::Local).is_ok());
    EXPECT_TRUE(m_store->session_active(adas.session_id).value());
    ASSERT_TRUE(m_store->end_sessions(ada.id, adas.session_id, SignOutScope::Local).is_ok());
    EXPECT_FALSE(m_store->session_active(adas.session_id).value());
}

TEST_P(AccountStoreTest, AReusedRefreshTokenEndsItsWholeSession)
{
    auto ada = user();
    auto stolen = m_store->start_session(ada.id).release_value();
    // A second session of the same user, kept aside to show how far the ending reaches.
    auto elsewhere = m_store->start_session(ada.id).release_value();
    // Whoever used the token first holds the renewed session; the other hand brings the old token back.
    auto renewed = m_store->rotate_refresh_token(stolen.refresh_token).release_value();
    auto reused = m_store->rotate_refresh_token(stolen.refresh_token);
    ASSERT_TRUE(reused.is_error());
    EXPECT_EQ(reused.error().status, 400);
    EXPECT_EQ(reused.error().code, "refresh_token_already_used");

    // Neither hand keeps the session: its newest token no longer renews, its access tokens no longer work.
    auto after = m_store->rotate_refresh_token(renewed.refresh_token);
    ASSERT_TRUE(after.is_error());
    EXPECT_EQ(after.error().status, 400);
    // This token was never spent, so the refusal is about its session, which the replay above has
    // ended.
    EXPECT_EQ(after.error().code, "session_expired");
    // Renewal kept the session id, so the id from the first sign-in also names the renewed
    // session.
    EXPECT_FALSE(m_store->session_active(stolen.session_id).value());
    EXPECT_EQ(m_store->user_of_session(stolen.session_id, ada.id).error().status, 403);
    EXPECT_FALSE(m_store->refresh_token_belongs_to(renewed.refresh_token, ada.id).value());
    // Told again, the old token is still the one used before.
    EXPECT_EQ(m_store->rotate_refresh_token(stolen.refresh_token).error().code, "refresh_token_already_used");
    // The user's other sessions go on.
    EXPECT_TRUE(m_store->session_active(elsewhere.session_id).value());
    EXPECT_TRUE(m_store->rotate_refresh_token(elsewhere.refresh_token).is_ok());
}

TEST_P(AccountStoreTest, ASessionEndsAfterItsLifetimeHoweverOftenItIsRenewed)
{
    auto ada = user();
    auto const started = m_now.load();
    auto session = m_store->start_session(ada.id).release_value();
    auto token = session.refresh_token;
    // 30 days unless the build says otherwise.
    constexpr auto lifetime = AccountStore::default_session_lifetime;
    // Renews at one to four fifths of the lifetime, each time with the token from the time before.
    // For 30 days, 2,592,000 seconds, that is at 518,400, 1,036,800, 1,555,200 and 2,073,600. If a
    // renewal moved the end, the session would outlive the check at the full lifetime below.
    for (std::int64_t fifth = 1; fifth < 5; ++fifth) {
        // Multiplying before dividing keeps the steps right when the lifetime is not a multiple of
        // 5.
        m_now = started + fifth * lifetime / 5;
        auto renewed = m_store->rotate_refresh_token(token);
        ASSERT_TRUE(renewed.is_ok()) << fifth << ": " << renewed.error().message;
        token = renewed.value().refresh_token;
    }
    m_now = started + lifetime - 1;
    EXPECT_TRUE(m_store->session_active(session.session_id).value());
    // Started one second before the first session ends, so it is a second old when that one
    // expires.
    auto later = m_store->start_session(ada.id).release_value();

    m_now = started + lifetime;
    auto expired = m_store->rotate_refresh_token(token);
    ASSERT_TRUE(expired.is_error());
    EXPECT_EQ(expired.error().status, 400);
    // The token itself is unspent; running out of time gives the same code as being signed out.
    EXPECT_EQ(expired.error().code, "session_expired");
    EXPECT_FALSE(m_store->session_active(session.session_id).value());
    EXPECT_EQ(m_store->user_of_session(session.session_id, ada.id).error().status, 403);
    EXPECT_FALSE(m_store->refresh_token_belongs_to(token, ada.id).value());
    // A sign-in made since has a lifetime of its own.
    EXPECT_TRUE(m_store->rotate_refresh_token(later.refresh_token).is_ok());
    EXPECT_TRUE(m_store->user_of_session(later.session_id, ada.id).is_ok());
}

TEST_P(AccountStoreTest, StoresOnlyDigestsOfOneTimeSecrets)
{
    auto id = user().id;
    auto code = m_store->create_auth_code(id, challenge, "s256").release_value();
    auto session = m_store->start_session(id).release_value();
    auto link = m_store->create_magic_link("ada@example.com", "http://localhost:1").release_value();
    // Closes the store before its data is read from outside. From here on the case must not use
    // m_store; TearDown copes with it being empty.
    m_store.reset();

    std::string bytes;
    // The two kinds are read differently. For SQLite every file in the folder is read as raw
    // bytes, so remains outside the live rows would be found too; for PostgreSQL the rows of the
    // four tables that hold secrets are read with SQL.
    if (GetParam() == StoreKind::Sqlite) {
        // The raw file, write-ahead log included.
        for (auto const& entry : std::filesystem::directory_iterator(m_database->folder())) {
            std::ifstream file(entry.path(), std::ios::binary);
            bytes += std::string(std::istreambuf_iterator<char>(file), {});
        }
    } else {
        auto raw = m_database->open_raw().release_value();
        for (auto const* table : { "auth_codes", "sessions", "refresh_tokens", "magic_links" }) {
            auto rows = raw->query(std::string("SELECT * FROM ") + table).release_value();
            for (auto const& row : rows) {
                // The line break after each value keeps neighbours apart, so two values cannot
                // join into a false match.
                for (auto const& value : row)
                    bytes += sql_text(value) + "\n";
            }
        }
    }
    for (auto const& secret : { code, session.refresh_token, link })
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    // Proves that the search looked at real data: with `bytes` empty the checks above would pass
    // as well. The digest is looked for in hex, the form in which it is stored.
    EXPECT_NE(bytes.find(sha256_hex(code)), std::string::npos);
}

TEST_P(AccountStoreTest, MagicLinkWorksOnceAndCreatesTheAccount)
{
    auto token = m_store->create_magic_link("new@example.com", "http://localhost:5000").release_value();
    auto used = m_store->redeem_magic_link(token);
    ASSERT_TRUE(used.is_ok());
    // No account had this address before, so the redemption itself made it.
    EXPECT_EQ(used.value().user.email, "new@example.com");
    EXPECT_EQ(used.value().redirect_to, "http://localhost:5000");
    EXPECT_EQ(m_store->redeem_magic_link(token).error().code, "otp_expired");

    auto late = m_store->create_magic_link("new@example.com", "http://localhost:5000").release_value();
    m_now += AccountStore::magic_link_lifetime;
    // At exactly the lifetime the link is already too old, and it gets the same code as a link
    // that was used.
    EXPECT_EQ(m_store->redeem_magic_link(late).error().code, "otp_expired");
}

TEST_P(AccountStoreTest, EmailsMatchWithoutRegardToAsciiCaseOnly)
{
    auto ada = user("Ada@Example.COM");
    struct Case {
        char const* email;
        bool same_account;
    } const cases[] = {
        { "ada@example.com", true }, { "ADA@EXAMPLE.COM", true }, { "ada@example.co", false },
        // Only ASCII letters fold, in both databases alike.
        { "\xC3\x84"
          "da@example.com",
            false }, // Äda
    };
    for (auto const& test : cases) {
        auto signed_in = m_store->sign_in_user(test.email, "Someone", "", "google");
        ASSERT_TRUE(signed_in.is_ok()) << test.email;
        EXPECT_EQ(signed_in.value().id == ada.id, test.same_account) << test.email;
    }
    // The literal is split after the escape because a hex escape takes in every hex digit that
    // follows, and the d and a of the name are hex digits.
    auto lower = m_store->sign_in_user("\xC3\xA4"
                                       "da@example.com",
        "Someone", "", "google"); // äda
    ASSERT_TRUE(lower.is_ok());
    EXPECT_NE(lower.value().id, ada.id);
    // The address keeps the spelling of the first sign-in.
    EXPECT_EQ(m_store->find_user(ada.id).value().email, "Ada@Example.COM");
}

// A provider's user is found by its issuer and `sub`, never by the address alone: the address only
// links an account that no provider identity holds yet.
TEST_P(AccountStoreTest, ProviderSignInsFindTheLinkedAccountAndTakeNoOtherOver)
{
    std::string const issuer = "https://id.example.com";
    std::string const other_issuer = "https://other-id.example.com";
    auto ada = m_store->sign_in_with_provider({ issuer, "ada-1", "ada@example.com", "Ada", "a.png" });
    ASSERT_TRUE(ada.is_ok()) << ada.error().message;
    EXPECT_EQ(ada.value().provider, "google");
    // This account has an address but no provider identity, which is what later lets one claim it.
    auto grace = m_store->sign_in_user("grace@example.com", "", "", "email").release_value(); // by magic link

    // The rows run in order on one database and build on each other. The row for an account no
    // provider holds links Grace's account; the one after it is refused only because of that link,
    // and the last finds the account through it. Ada's rows show that the subject counts only
    // together with its issuer: "ada-1" at the other issuer is somebody else.
    struct Case {
        char const* name;
        ProviderIdentity who;
        std::string account; // empty: refused as identity_mismatch
    } const cases[] = {
        { "the same user again", { issuer, "ada-1", "ada@example.com", "Ada L.", "b.png" }, ada.value().id },
        { "the same user, a new address", { issuer, "ada-1", "ada@new.example.com", "Ada", "" }, ada.value().id },
        { "the same user, another account's address", { issuer, "ada-1", "grace@example.com", "Ada", "" },
            ada.value().id },
        { "another user of the provider with the address", { issuer, "mallory", "ADA@example.com", "M", "" }, "" },
        { "another provider's user with the address", { other_issuer, "ada-1", "ada@example.com", "M", "" }, "" },
        { "an account no provider holds yet", { issuer, "grace-1", "Grace@Example.com", "Grace", "" }, grace.id },
        { "that account, from a second provider", { other_issuer, "grace-2", "grace@example.com", "G", "" }, "" },
        { "that account, the first user again", { issuer, "grace-1", "grace@example.com", "Grace H.", "" }, grace.id },
    };
    for (auto const& test : cases) {
        auto signed_in = m_store->sign_in_with_provider(test.who);
        if (test.account.empty()) {
            ASSERT_TRUE(signed_in.is_error()) << test.name;
            EXPECT_EQ(signed_in.error().code, "identity_mismatch") << test.name;
            EXPECT_EQ(signed_in.error().status, 403) << test.name;
            continue;
        }
        ASSERT_TRUE(signed_in.is_ok()) << test.name << ": " << signed_in.error().message;
        EXPECT_EQ(signed_in.value().id, test.account) << test.name;
        // A successful sign-in also brings the stored name up to date with the one the provider
        // gives.
        EXPECT_EQ(signed_in.value().full_name, test.who.full_name) << test.name;
    }
    // Accounts keep their addresses, and a refused sign-in changed nothing of them.
    auto ada_now = m_store->find_user(ada.value().id).release_value();
    EXPECT_EQ(ada_now.email, "ada@example.com");
    // The name comes from the third row, the last one accepted for this account. The two refused
    // rows after it gave "M", so a refusal that still wrote the profile would show here.
    EXPECT_EQ(ada_now.full_name, "Ada");
    EXPECT_EQ(m_store->find_user(grace.id).value().email, "grace@example.com");
    EXPECT_EQ(m_store->find_user(grace.id).value().full_name, "Grace H.");
    // A new address of a new user makes a new account.
    auto newcomer = m_store->sign_in_with_provider({ issuer, "new-1", "new@example.com", "New", "" });
    ASSERT_TRUE(newcomer.is_ok());
    EXPECT_NE(newcomer.value().id, ada.value().id);
    EXPECT_NE(newcomer.value().id, grace.id);
}

// Two servers at once: one user signing in twice makes one account; two users racing for one
// unlinked account leave it linked to one of them only.
TEST_P(AccountStoreTest, ProviderSignInsAtOnceLinkOnce)
{
    auto second = open();
    ASSERT_TRUE(second);
    auto const unlinked = user("shared@example.com").id;
    std::atomic<bool> go{ false };
    // The slots start out as refusals, so one that no thread filled fails the checks. Each thread
    // writes to its own element and the main thread reads after the joins, so no lock is needed.
    std::vector<Outcome<User>> same(6, Outcome<User>(Refusal{}));
    std::vector<Outcome<User>> rivals(2, Outcome<User>(Refusal{}));
    std::vector<std::thread> threads;
    threads.reserve(8);
    // Threads 0 to 5 sign in the same new user, three on each store. Threads 6 and 7 are the
    // rivals, one on each store, so their race is decided in the database. `t` is captured by
    // value because the loop goes on changing it.
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            auto& store = t % 2 ? *second : *m_store;
            if (t < 6)
                same[t]
                    = store.sign_in_with_provider({ "https://id.example.com", "twice", "twice@example.com", "T", "" });
            else
                rivals[t - 6] = store.sign_in_with_provider(
                    { "https://id.example.com", "rival-" + std::to_string(t), "shared@example.com", "R", "" });
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    for (auto& outcome : same) {
        ASSERT_TRUE(outcome.is_ok()) << outcome.error().message;
        EXPECT_EQ(outcome.value().id, same.front().value().id);
    }
    int linked = 0;
    for (auto& outcome : rivals) {
        if (outcome.is_ok()) {
            EXPECT_EQ(outcome.value().id, unlinked);
            ++linked;
        } else {
            // The loser must get the ordinary refusal, not an error that comes from the two writes
            // colliding.
            EXPECT_EQ(outcome.error().code, "identity_mismatch");
        }
    }
    EXPECT_EQ(linked, 1);
}

TEST_P(AccountStoreTest, MonthlyCountStartsAgainOnTheFirst)
{
    m_now = 1'798'761'599; // 2026-12-31T23:59:59Z
    auto id = user().id;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_store->record_message(id, "casual", "hi", "hey", 2).is_ok());
    EXPECT_EQ(m_store->messages_this_month(id).value(), 3);
    EXPECT_EQ(m_store->usage_of(id).value().used, 3);
    m_now += 1; // 2027-01-01T00:00:00Z
    EXPECT_EQ(m_store->messages_this_month(id).value(), 0);
    EXPECT_EQ(m_store->usage_of(id).value().used, 0);
    EXPECT_EQ(m_store->usage_of(id).value().plan.message_limit, 50);
    auto rows = m_store->messages_of(id).value();
    // The new month resets the count, not the history: last month's rows are all still there.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].created_at, 1'798'761'599);
    EXPECT_EQ(rows[0].tokens_used, 2);
    // All three rows have the same second, so their order rests on the id.
    EXPECT_LT(rows[0].id, rows[1].id);
    // The user never chose a plan; a new account is on Free from the start.
    EXPECT_EQ(m_store->plan_of(id).value().name, "Free");
}

TEST_P(AccountStoreTest, TheLastMessageIsTakenOnceAcrossStoresAtOnce)
{
    set_free_limit(2);
    // Two stores on one database stand for two servers. For each user, requests on both are let go
    // at the same moment, so several reach the last message together.
    auto second = open();
    ASSERT_TRUE(second);
    // Each round has a new user whose count begins at zero, which gives the race five chances to
    // go wrong.
    for (int round = 0; round < 5; ++round) {
        auto id = user("racer" + std::to_string(round) + "@example.com").id;
        std::atomic<bool> go{ false };
        std::atomic<int> admitted{ 0 };
        std::atomic<int> refused{ 0 };
        std::vector<std::thread> threads;
        threads.reserve(10);
        for (int t = 0; t < 10; ++t) {
            threads.emplace_back([&, t] {
                while (!go)
                    std::this_thread::yield();
                auto recorded = (t % 2 ? *second : *m_store).record_message(id, "casual", "hi", "hey", 1);
                // An error other than 429 is counted in neither number, so the totals of 2 and 8
                // also show that none of the ten requests failed for another reason.
                if (recorded.is_ok())
                    ++admitted;
                else if (recorded.error().status == 429)
                    ++refused;
            });
        }
        go = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(admitted, 2) << "round " << round;
        EXPECT_EQ(refused, 8) << "round " << round;
        EXPECT_EQ(m_store->messages_this_month(id).value(), 2) << "round " << round;
    }
    // Signing in again with the first round's address finds the same account, whose two messages
    // are already used.
    auto over = m_store->record_message(user("racer0@example.com").id, "casual", "hi", "hey", 1);
    ASSERT_TRUE(over.is_error());
    EXPECT_EQ(over.error().message, "You have used all 2 messages of the Free plan this month");
}

TEST_P(AccountStoreTest, ARefreshTokenRenewsOnceWhenTwoStoresTryItAtOnce)
{
    auto session = m_store->start_session(user().id).release_value();
    auto second = open();
    ASSERT_TRUE(second);
    std::atomic<int> renewed{ 0 };
    std::atomic<int> already_used{ 0 };
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto rotated = (t % 2 ? *second : *m_store).rotate_refresh_token(session.refresh_token);
            if (rotated.is_ok())
                ++renewed;
            else if (rotated.error().code == "refresh_token_already_used")
                ++already_used;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(renewed, 1);
    // The first loser's replay ends the session, yet the later losers must still hear that the
    // token was used and not that the session expired. The spent token therefore has to be checked
    // before the state of its session.
    EXPECT_EQ(already_used, 3);
}

// The ids of `rows`, in their order.
std::vector<std::int64_t> ids_of(std::vector<MessageRow> const& rows)
{
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (auto const& row : rows)
        ids.push_back(row.id);
    return ids;
}

// A search as the history screen sends it: the words anywhere in either text, wildcards taken literally.
MessageQuery search_for(std::string const& words)
{
    std::string grammar = "*";
    // In this grammar a star stands for any text and a backslash makes the next character literal.
    // So 100% becomes *100\%* and C:\temp becomes *C:\\temp*; the outer stars let the words stand
    // anywhere.
    for (char c : words) {
        if (c == '%' || c == '_' || c == '\\' || c == '*')
            grammar += '\\';
        grammar += c;
    }
    grammar += '*';
    MessageQuery query;
    query.any_of = { { MessageColumn::Message, like_pattern(grammar) },
        { MessageColumn::GeneratedText, like_pattern(grammar) } };
    query.order = { { MessageColumn::CreatedAt, true } };
    return query;
}

TEST_P(AccountStoreTest, HistoryIsTheUsersOwnNewestFirstInPages)
{
    auto ada = user().id;
    auto bob = user("bob@example.com").id;
    std::vector<std::int64_t> recorded;
    for (int i = 0; i < 25; ++i) {
        // Pairs share a second, as rewrites in quick succession do.
        m_now += i % 2;
        recorded.push_back(m_store->record_message(ada, "casual", "note " + std::to_string(i), "Note.", 1).value());
        // Bob gets rows at 0, 10 and 20, in between Ada's, so a page that forgot to filter by user
        // would pick them up.
        if (i % 10 == 0) {
            ASSERT_TRUE(m_store->record_message(bob, "casual", "bob's note", "Note.", 1).is_ok());
        }
    }
    // The reversed insertion order is the expected one. Notes 23 and 24 have the same second, so
    // 24 can come first only if the id breaks the tie, in the same direction as the time.
    std::vector<std::int64_t> newest_first(recorded.rbegin(), recorded.rend());
    MessageQuery page;
    page.order = { { MessageColumn::CreatedAt, true } };
    page.limit = 20;
    auto first = m_store->messages_of(ada, page).value();
    page.offset = 20;
    auto second = m_store->messages_of(ada, page).value();
    page.offset = 40;
    auto past_the_end = m_store->messages_of(ada, page).value();
    // Round brackets are needed here: braces would make a vector holding the two iterators instead
    // of the ids between them.
    EXPECT_EQ(ids_of(first), std::vector(newest_first.begin(), newest_first.begin() + 20));
    EXPECT_EQ(ids_of(second), std::vector(newest_first.begin() + 20, newest_first.end()));
    // An offset of 40 lies beyond the 25 rows and gives an empty page, not an error.
    EXPECT_TRUE(past_the_end.empty());
    EXPECT_EQ(first[0].message, "note 24");
    EXPECT_EQ(first[0].generated_text, "Note.");
    EXPECT_EQ(first[0].style, "casual");

    // Oldest first when asked, and the whole history without paging.
    page.order[0].descending = false;
    page.limit = 3;
    page.offset = 0;
    auto oldest = m_store->messages_of(ada, page).value();
    // Notes 1 and 2 share a second, so the ascending order must break ties by ascending id.
    EXPECT_EQ(ids_of(oldest), std::vector(recorded.begin(), recorded.begin() + 3));
    EXPECT_EQ(m_store->messages_of(bob).value().size(), 3U);
}

TEST_P(AccountStoreTest, SearchFindsTheWordsInEitherTextWithoutRegardToCase)
{
    auto ada = user().id;
    auto bob = user("bob@example.com").id;
    // Some rows are near misses of others: "1000" would match 100% if the percent sign acted as a
    // wildcard, and "snakeXcase" would match snake_case if the underscore did.
    struct Row {
        char const* message;
        char const* generated;
    } const rows[] = {
        { "We ship 100% of it", "All of it ships." },
        { "We ship 1000 of it", "A thousand ship." },
        { "rename snake_case", "Rename it." },
        { "rename snakeXcase", "Rename that." },
        { "it's done", "It is finished." },
        { R"(she said "hi")", "She greeted us." },
        { R"(path C:\temp)", "A folder." },
        { "plain words", "Some UPPER Words." },
    };
    std::vector<std::int64_t> ids;
    for (auto const& row : rows) {
        ids.push_back(m_store->record_message(ada, "casual", row.message, row.generated, 1).value());
        // Gives each row a second of its own, so newest first is simply the reverse of the table.
        ++m_now;
    }
    // Bob's rows hold every search term, and must never be found for Ada.
    for (auto const& row : rows)
        ASSERT_TRUE(m_store->record_message(bob, "casual", row.message, row.generated, 1).is_ok());
    // "upper words" and "thousand" occur only in generated texts, so they prove that the second
    // column is searched. A lone "%" or "_" must find the one row that contains it, and "*" finds
    // nothing, as no text has a star.
    struct Case {
        std::string words;
        std::vector<std::size_t> found; // indexes into rows, newest first
    } const cases[] = {
        { "100%", { 0 } },
        { "snake_case", { 2 } },
        { "it's", { 4 } },
        { R"("hi")", { 5 } },
        { R"(C:\temp)", { 6 } },
        { "upper words", { 7 } },
        { "SHIP", { 1, 0 } },
        { "rename", { 3, 2 } },
        { "thousand", { 1 } },
        { "%", { 0 } },
        { "_", { 2 } },
        { "*", {} },
        { "nothing like this", {} },
    };
    for (auto const& test : cases) {
        std::vector<std::int64_t> expected;
        for (auto index : test.found)
            expected.push_back(ids[index]);
        auto found = m_store->messages_of(ada, search_for(test.words));
        ASSERT_TRUE(found.is_ok()) << test.words << ": " << found.error().message;
        EXPECT_EQ(ids_of(found.value()), expected) << test.words;
    }
}

TEST_P(AccountStoreTest, DeletingTakesOnlyTheUsersOwnRowAndNeverGivesTheMessageBack)
{
    set_free_limit(3);
    auto ada = user().id;
    auto bob = user("bob@example.com").id;
    std::vector<std::int64_t> mine;
    mine.reserve(3);
    for (int i = 0; i < 3; ++i)
        mine.push_back(m_store->record_message(ada, "casual", "secret " + std::to_string(i), "Secret.", 1).value());
    auto bobs = m_store->record_message(bob, "casual", "bob's", "Bob's.", 1).value();

    // Someone else's row, and one that never was, are alike: nothing happens.
    for (auto id : { mine[1], std::int64_t{ 999'999 } }) {
        auto deleted = m_store->delete_message(bob, id);
        ASSERT_TRUE(deleted.is_ok()) << deleted.error().message;
        // Tests whether the optional is empty: the call succeeded but took nothing out.
        EXPECT_FALSE(deleted.value()) << id;
    }
    EXPECT_EQ(m_store->messages_of(ada).value().size(), 3U);

    auto deleted = m_store->delete_message(ada, mine[1]).value();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->id, mine[1]);
    // The answer still carries the text, although the checks at the end find it blank in the
    // table, so the row has to be read before it is cleared.
    EXPECT_EQ(deleted->message, "secret 1");
    EXPECT_EQ(ids_of(m_store->messages_of(ada).value()), (std::vector{ mine[0], mine[2] }));
    EXPECT_FALSE(m_store->delete_message(ada, mine[1]).value()) << "a second delete finds nothing";
    EXPECT_TRUE(m_store->messages_of(ada, search_for("secret 1")).value().empty());
    EXPECT_EQ(ids_of(m_store->messages_of(bob).value()), std::vector{ bobs });

    // The plan still counts it, so the limit still holds.
    EXPECT_EQ(m_store->usage_of(ada).value().used, 3);
    EXPECT_EQ(m_store->messages_this_month(ada).value(), 3);
    // Two rows are left in the history, but the count stays at 3 of 3, so one more is refused.
    auto over = m_store->record_message(ada, "casual", "one more", "One more.", 1);
    ASSERT_TRUE(over.is_error());
    EXPECT_EQ(over.error().status, 429);

    // The texts themselves are gone from the database.
    auto raw = m_database->open_raw().release_value();
    auto kept = raw->query("SELECT message, generated_text FROM messages WHERE id = ?", { mine[1] }).release_value();
    // The row itself stays, with its texts blanked; removing it altogether would fail this check.
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(sql_text(kept[0][0]), "");
    EXPECT_EQ(sql_text(kept[0][1]), "");
}

TEST_P(AccountStoreTest, SchemaSurvivesReopening)
{
    auto id = user().id;
    ASSERT_TRUE(m_store->record_message(id, "casual", "hi", "hey", 2).is_ok());
    // Closes the first store, so the next one has to find everything in the database.
    m_store.reset();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->messages_of(id).value().size(), 1U);
    // Opening sets up the schema again; two plans, not four, show that the built-in ones are not
    // added a second time.
    EXPECT_EQ(reopened->plans().value().size(), 2U);
}

} // namespace
} // namespace quorvel::server
