/*
 * Keeps accounts, sign-ins, sessions, plans and messages in a SQL database, behind one store class
 * that both open functions build. A sign-in finds or makes a user, start_session issues a session
 * with a refresh token, and rotate_refresh_token swaps that token for a new one. Auth codes, magic
 * links, refresh tokens and sign-in states are stored as SHA-256 hashes, so a lookup hashes what
 * the client sent. Failures travel as refusals through TRY. Where servers may race, a conditional
 * statement or a write transaction picks the winner. Rows are read by position, so a column list
 * and its reader must change together.
 */
#include "core/account_store.h"

#include "core/crypto.h"
#include "core/rest_query.h"
#include "core/schema.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace quorvel::server {

namespace {

// The order is the one user_from_row reads by index; a column added in the middle would shift the
// rest.
constexpr char const* user_columns = "id, email, full_name, avatar_url, provider, created_at";
// Read by index in message_from_row, where position 1 may be NULL.
constexpr char const* message_columns = "id, tokens_used, style, message, generated_text, created_at";
// A subquery to splice into larger statements. With several default plans the lowest id wins; with
// none it gives NULL, which is what leads to no_plan().
constexpr char const* plan_of_user = "(SELECT id FROM plans WHERE is_default = 1 ORDER BY id LIMIT 1)";

// Reads the first six columns and ignores later ones, which lets user_of_session append a count to
// the same row.
User user_from_row(SqlRow const& row)
{
    return User{ sql_text(row[0]), sql_text(row[1]), sql_text(row[2]), sql_text(row[3]), sql_text(row[4]),
        sql_int(row[5]) };
}

// Expects id, name, message limit and character limit at positions 0 to 3, so a row with something
// in front has to be trimmed first.
Plan plan_from_row(SqlRow const& row)
{
    return Plan{ sql_int(row[0]), sql_text(row[1]), sql_int(row[2]), sql_int(row[3]) };
}

// The first second of the month that holds `now`, in UTC whatever the server's time zone: the 15th
// at 12:30:45 becomes the 1st at 00:00:00. Takes and returns Unix seconds.
std::int64_t month_start(std::int64_t now)
{
    std::time_t seconds = now;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    parts.tm_mday = 1;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    return timegm(&parts);
}

MessageRow message_from_row(SqlRow const& row)
{
    MessageRow message{ sql_int(row[0]), std::nullopt, sql_text(row[2]), sql_text(row[3]), sql_text(row[4]),
        sql_int(row[5]) };
    // NULL stays nullopt, so a message without a token count can be told from one that used 0.
    if (!sql_is_null(row[1]))
        message.tokens_used = sql_int(row[1]);
    return message;
}

// The condition and bound values of a history read. Column names come from a fixed list and every
// value is bound, so nothing a client sends becomes SQL text.
std::string history_conditions(MessageQuery const& query, std::string_view like, SqlParameters& parameters)
{
    // The first placeholder is the user's, so the caller must have put the user id into
    // `parameters` already. From here on each piece of SQL is added together with its value,
    // because placeholders are matched by position.
    std::string sql = "user_id = ? AND deleted_at IS NULL";
    // Binds the pattern as it builds the text, so it must be called once for each condition and in
    // the order the conditions appear.
    auto match = [&](TextMatch const& text) {
        parameters.emplace_back(text.like_pattern);
        return std::string(column_name(text.column)) + " " + std::string(like) + " ? ESCAPE '\\'";
    };
    if (query.id) {
        sql += " AND id = ?";
        parameters.emplace_back(*query.id);
    }
    for (auto const& text : query.all_of)
        sql += " AND " + match(text);
    // The brackets are needed because AND binds tighter than OR: without them the second
    // alternative would match on its own, outside the user_id and deleted_at conditions. An empty
    // list is skipped, since "()" is not a valid condition.
    if (!query.any_of.empty()) {
        sql += " AND (";
        for (std::size_t i = 0; i < query.any_of.size(); ++i)
            sql += (i ? " OR " : "") + match(query.any_of[i]);
        sql += ")";
    }
    return sql;
}

std::string history_order(MessageQuery const& query)
{
    std::string sql = " ORDER BY ";
    // Ends up as the direction of the last column asked for, which the closing id column then
    // follows.
    bool descending = false;
    for (auto const& order : query.order) {
        sql += std::string(column_name(order.column)) + (order.descending ? " DESC, " : " ASC, ");
        descending = order.descending;
    }
    // The id breaks ties, so rows with equal values keep one order and pages cut by LIMIT and
    // OFFSET do not overlap on unchanged data. No requested order gives "ORDER BY id ASC"; a last
    // column that descends gives "id DESC".
    return sql + (descending ? "id DESC" : "id ASC");
}

Refusal refusal(int status, std::string code, std::string message)
{
    return Refusal{ status, std::move(code), std::move(message) };
}

Refusal user_not_found()
{
    return refusal(404, "user_not_found", "User from sub claim in JWT does not exist");
}

// The store over any SQL database; the dialect covers the few statements that differ.
class SqlAccountStore final : public AccountStore {
public:
    using AccountStore::messages_of;

    SqlAccountStore(std::unique_ptr<SqlDatabase> database, Clock clock, std::int64_t session_lifetime)
        : m_database(std::move(database))
        , m_clock(std::move(clock))
        , m_session_lifetime(session_lifetime)
    {
    }

    // Finds or makes the account of an address. An account made here already carries the given
    // profile, so the update is for one that existed before; its stored provider is left as it
    // was.
    Outcome<User> sign_in_user(std::string const& email, std::string const& full_name, std::string const& avatar_url,
        std::string const& provider) override
    {
        auto [user, made] = TRY(account_of_address(email, full_name, avatar_url, provider));
        // A provider sign-in brings fresh profile data; a magic link knows only the address.
        if (provider != "email" && !made) {
            TRY(m_database->query(
                "UPDATE users SET full_name = ?, avatar_url = ? WHERE id = ?", { full_name, avatar_url, user.id }));
            // The user was read before the update, so the copy to return is brought in line by
            // hand.
            user.full_name = full_name;
            user.avatar_url = avatar_url;
        }
        return user;
    }

    Outcome<User> sign_in_with_provider(ProviderIdentity const& who) override
    {
        // The identity, issuer and subject together, is looked up before the address, so someone
        // whose address changed at the provider still reaches the same account.
        auto linked = TRY(linked_user(who));
        if (!linked) {
            auto user = TRY(account_of_address(who.email, who.full_name, who.picture, "google")).user;
            // Either key's conflict leaves the row out: the identity linked meanwhile (by another
            // server), or the account linked to another identity.
            auto inserted = TRY(m_database->query("INSERT INTO user_identities (issuer, subject, user_id, created_at) "
                                                  "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING RETURNING user_id",
                { who.issuer, who.subject, user.id, now() }));
            // No row came back, so something conflicted. A second look tells the two cases apart:
            // the same identity linked meanwhile is found now, while an account held by another
            // identity still gives nothing and is refused below.
            if (inserted.empty())
                linked = TRY(linked_user(who));
            else
                linked = std::move(user);
            if (!linked)
                return refusal(403, "identity_mismatch",
                    "The Quorvel account of " + who.email
                        + " signs in with another account at the sign-in provider (or another provider): sign in "
                          "with that one, or with a magic link");
        }
        // A provider sign-in brings fresh profile data; the account keeps its address.
        TRY(m_database->query(
            "UPDATE users SET full_name = ?, avatar_url = ? WHERE id = ?", { who.full_name, who.picture, linked->id }));
        // Repeats the update in the copy, which was read before it.
        linked->full_name = who.full_name;
        linked->avatar_url = who.picture;
        return *linked;
    }

    Outcome<User> find_user(std::string const& id) override
    {
        auto rows = TRY(m_database->query(std::string("SELECT ") + user_columns + " FROM users WHERE id = ?", { id }));
        if (rows.empty())
            return user_not_found();
        return user_from_row(rows.front());
    }

    Outcome<std::string> create_auth_code(
        std::string const& user_id, std::string const& challenge, std::string const& method) override
    {
        // Only the hash is stored, so the code exists in clear just in this return value and
        // cannot be read back later.
        std::string code = random_uuid();
        TRY(m_database->query(
            "INSERT INTO auth_codes (code_hash, user_id, challenge, method, expires_at) VALUES (?, ?, ?, ?, ?)",
            { sha256_hex(code), user_id, challenge, method, now() + auth_code_lifetime }));
        return code;
    }

    Outcome<User> redeem_auth_code(std::string const& code, std::string const& verifier) override
    {
        // Taken and deleted in one statement: a code is good for one attempt, right or wrong and on
        // whichever server, so a stolen code cannot be tried against verifiers.
        auto rows = TRY(m_database->query(
            "DELETE FROM auth_codes WHERE code_hash = ? RETURNING user_id, challenge, method, expires_at",
            { sha256_hex(code) }));
        if (rows.empty())
            return refusal(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
        auto const& row = rows.front();
        // Checked after the delete, so an expired code is used up too. A code whose expiry equals
        // the current second already counts as expired.
        if (sql_int(row[3]) <= now())
            return refusal(400, "flow_state_expired", "invalid flow state, flow state has expired");
        // With "plain" the verifier itself must equal the challenge; every other method is treated
        // as the base64url form of the verifier's SHA-256 hash.
        std::string expected = sql_text(row[2]) == "plain" ? verifier : base64url_encode(sha256(verifier));
        // An empty verifier is turned away before the comparison, since under "plain" it would
        // equal an empty stored challenge. The comparison takes constant time, so its duration
        // does not tell how much matched.
        if (verifier.empty() || !constant_time_equal(expected, sql_text(row[1])))
            return refusal(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        return find_user(sql_text(row[0]));
    }

    Outcome<IssuedSession> start_session(std::string const& user_id) override
    {
        // An unknown user is refused here, before anything is written.
        auto user = TRY(find_user(user_id));
        IssuedSession session{ std::move(user), random_uuid(), random_token(24) };
        // Both rows go in together, so there is no session without its first refresh token.
        TRY(m_database->transaction(TransactionMode::Write, [&](SqlConnection& connection) -> Outcome<Done> {
            TRY(connection.execute("INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)",
                { session.session_id, user_id, now() }));
            TRY(connection.execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)",
                { sha256_hex(session.refresh_token), session.session_id, now() }));
            return Done{};
        }));
        return session;
    }

    Outcome<IssuedSession> rotate_refresh_token(std::string const& refresh_token) override
    {
        // Set inside the transaction but returned after it. The callback itself ends with Done, so
        // what it wrote, such as the end of a session whose token was reused, is committed along
        // with the refusal.
        std::optional<Refusal> refused;
        IssuedSession session;
        TRY(m_database->transaction(TransactionMode::Write, [&](SqlConnection& connection) -> Outcome<Done> {
            auto rows = TRY(connection.query("SELECT r.revoked, r.session_id, s.user_id, s.ended_at, s.created_at "
                                             "FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id "
                                             "WHERE r.token_hash = ?",
                { sha256_hex(refresh_token) }));
            if (rows.empty()) {
                refused = refusal(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
                return Done{};
            }
            auto const& row = rows.front();
            // A token used before is in two hands: the session ends for both, with every token and
            // access token it has. Committed with the refusal.
            auto reused = [&]() -> Outcome<Done> {
                // The NULL condition keeps the time a session first ended when its old token turns
                // up again.
                TRY(connection.execute(
                    "UPDATE sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL", { now(), sql_text(row[1]) }));
                refused = refusal(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
                return Done{};
            };
            // Comes before the expiry check, so a used token is reported as used even when its
            // session is over.
            if (sql_int(row[0]) != 0)
                return reused();
            // The lifetime runs from the sign-in and renewing does not extend it, since created_at
            // is never changed. With a lifetime of 3600 and a clock at 10000, a session begun at
            // 6400 is over and one begun at 6401 is live.
            if (!sql_is_null(row[3]) || sql_int(row[4]) <= oldest_live_start()) {
                refused = refusal(400, "session_expired", "Invalid Refresh Token: Session Expired");
                return Done{};
            }
            // The conditional update decides: of two servers given the same token at once, only the
            // one whose update changes the row renews the session.
            auto revoked
                = TRY(connection.execute("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0",
                    { sha256_hex(refresh_token) }));
            // The token was unrevoked when read above but is not any more: another request got
            // there first, which counts as reuse.
            if (revoked == 0)
                return reused();
            auto users = TRY(connection.query(
                std::string("SELECT ") + user_columns + " FROM users WHERE id = ?", { sql_text(row[2]) }));
            if (users.empty())
                return user_not_found();
            // The session keeps its id and gets a new token. The old token's row stays, marked
            // revoked, because that mark is how a later reuse is recognised.
            session = IssuedSession{ user_from_row(users.front()), sql_text(row[1]), random_token(24) };
            TRY(connection.execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)",
                { sha256_hex(session.refresh_token), session.session_id, now() }));
            return Done{};
        }));
        if (refused)
            return *refused;
        return session;
    }

    Outcome<Done> end_sessions(std::string const& user_id, std::string const& session_id, SignOutScope scope) override
    {
        // Each scope names the user in its condition, so a session id that belongs to someone else
        // changes nothing. Finding no session to end is not an error: the result is Done either
        // way.
        switch (scope) {
        case SignOutScope::Global:
            TRY(m_database->query(
                "UPDATE sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL", { now(), user_id }));
            break;
        case SignOutScope::Local:
            TRY(m_database->query(
                "UPDATE sessions SET ended_at = ? WHERE id = ? AND user_id = ?", { now(), session_id, user_id }));
            break;
        // Spares the session that asked and ends the user's other open ones.
        case SignOutScope::Others:
            TRY(m_database->query("UPDATE sessions SET ended_at = ? WHERE user_id = ? AND id <> ? AND ended_at IS NULL",
                { now(), user_id, session_id }));
            break;
        }
        return Done{};
    }

    // False for an unknown id as well as for a session that has ended or outlived its lifetime; an
    // error means the query itself failed.
    Outcome<bool> session_active(std::string const& session_id) override
    {
        auto rows = TRY(m_database->query("SELECT 1 FROM sessions WHERE id = ? AND ended_at IS NULL AND created_at > ?",
            { session_id, oldest_live_start() }));
        return !rows.empty();
    }

    Outcome<User> user_of_session(std::string const& session_id, std::string const& user_id,
        std::optional<std::string> const& refresh_token) override
    {
        // One query answers three questions. No row means the session is unknown, over, or held by
        // a different existing user. A row with a NULL id means the session is live but the
        // claimed user is gone: the LEFT JOIN keeps that row and the last condition lets it
        // through. Column 6 counts the refresh token among the user's live sessions. The seven
        // values follow the placeholders from left to right, so the ones for the subquery come
        // first.
        auto rows
            = TRY(m_database->query("SELECT u.id, u.email, u.full_name, u.avatar_url, u.provider, u.created_at, "
                                    "(SELECT COUNT(*) FROM refresh_tokens r JOIN sessions t ON t.id = r.session_id "
                                    "WHERE r.token_hash = ? AND t.user_id = ? AND t.ended_at IS NULL "
                                    "AND t.created_at > ?) "
                                    "FROM sessions s LEFT JOIN users u ON u.id = ? "
                                    "WHERE s.id = ? AND s.ended_at IS NULL AND s.created_at > ? "
                                    "AND (s.user_id = ? OR u.id IS NULL)",
                { refresh_token ? sha256_hex(*refresh_token) : std::string(), user_id, oldest_live_start(), user_id,
                    session_id, oldest_live_start(), user_id }));
        if (rows.empty())
            return refusal(403, "session_not_found", "Session from session_id claim in JWT does not exist");
        auto const& row = rows.front();
        // Must come before the row is read as a user, because every user column is NULL here.
        if (sql_is_null(row[0]))
            return user_not_found();
        // The count means something only when a token was given; without one it is not looked at.
        if (refresh_token && sql_int(row[6]) == 0)
            return refusal(401, "refresh_token_mismatch", "The refresh token does not belong to this session");
        return user_from_row(row);
    }

    Outcome<bool> refresh_token_belongs_to(std::string const& refresh_token, std::string const& user_id) override
    {
        // The join ties the token to its session, so a token stops belonging to the user once the
        // session has ended or grown too old.
        auto rows = TRY(m_database->query("SELECT 1 FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id "
                                          "WHERE r.token_hash = ? AND s.user_id = ? AND s.ended_at IS NULL "
                                          "AND s.created_at > ?",
            { sha256_hex(refresh_token), user_id, oldest_live_start() }));
        return !rows.empty();
    }

    Outcome<Done> begin_sign_in_flow(std::string const& state, SignInFlow const& flow) override
    {
        // Flows nobody finished go as new ones come, so the table stays small.
        TRY(m_database->query("DELETE FROM sign_in_flows WHERE expires_at <= ?", { now() }));
        // The state is stored as a hash, so take_sign_in_flow has to hash what comes back to find
        // this row. The other fields are stored as given, because they are needed again in clear.
        TRY(m_database->query("INSERT INTO sign_in_flows (state_hash, nonce, verifier, redirect_to, code_challenge, "
                              "code_challenge_method, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            { sha256_hex(state), flow.nonce, flow.verifier, flow.redirect_to, flow.code_challenge,
                flow.code_challenge_method, now() + sign_in_flow_lifetime }));
        return Done{};
    }

    Outcome<SignInFlow> take_sign_in_flow(std::string const& state) override
    {
        // Deleting and reading in one statement lets a flow be finished once: a second request
        // with the same state finds no row.
        auto rows = TRY(m_database->query("DELETE FROM sign_in_flows WHERE state_hash = ? RETURNING nonce, verifier, "
                                          "redirect_to, code_challenge, code_challenge_method, expires_at",
            { sha256_hex(state) }));
        // Unknown, finished and expired flows get the same refusal. The empty check has to come
        // first, since front() needs a row.
        if (rows.empty() || sql_int(rows.front()[5]) <= now())
            return refusal(400, "flow_state_not_found",
                "This sign-in has expired or was finished already: start it again from Quorvel");
        auto const& row = rows.front();
        return SignInFlow{ sql_text(row[0]), sql_text(row[1]), sql_text(row[2]), sql_text(row[3]), sql_text(row[4]) };
    }

    // Counts attempts in a window that starts with a bucket's first attempt and does not slide.
    // With a window of 60, an attempt at 1000 stores 1 hit; one at 1030 finds 1000 > 970 and makes
    // it 2, still starting at 1000. At 1060 the test 1000 > 1000 fails, so the old row is deleted
    // and counting restarts at 1. The result includes the current attempt; comparing it with a
    // limit is left to the caller.
    Outcome<std::int64_t> count_attempt(std::string const& bucket, std::int64_t window) override
    {
        // Read once, so the cleanup and the count work with the same second.
        auto const at = now();
        TRY(m_database->query("DELETE FROM rate_limits WHERE window_start <= ?", { at - window }));
        // Every SET expression reads the row as it was, so both see the old window.
        auto rows = TRY(m_database->query(
            "INSERT INTO rate_limits (bucket, window_start, hits) VALUES (?, ?, 1) ON CONFLICT (bucket) DO UPDATE SET "
            "hits = CASE WHEN rate_limits.window_start > CAST(? AS BIGINT) THEN rate_limits.hits + 1 ELSE 1 END, "
            "window_start = CASE WHEN rate_limits.window_start > CAST(? AS BIGINT) THEN rate_limits.window_start "
            "ELSE CAST(? AS BIGINT) END RETURNING hits",
            { bucket, at, at - window, at - window, at }));
        // Both the insert and the update return the row, so an empty result is a database failure
        // and not a count of zero.
        if (rows.empty())
            return database_failed();
        return sql_int(rows.front()[0]);
    }

    Outcome<std::string> create_magic_link(std::string const& email, std::string const& redirect_to) override
    {
        // Returned for the link, while the table gets the hash. No account is touched yet: the
        // user is made when the link is redeemed.
        std::string token = random_token(24);
        TRY(m_database->query(
            "INSERT INTO magic_links (token_hash, email, redirect_to, expires_at) VALUES (?, ?, ?, ?)",
            { sha256_hex(token), email, redirect_to, now() + magic_link_lifetime }));
        return token;
    }

    Outcome<MagicLinkUse> redeem_magic_link(std::string const& token) override
    {
        auto rows = TRY(
            m_database->query("DELETE FROM magic_links WHERE token_hash = ? RETURNING email, redirect_to, expires_at",
                { sha256_hex(token) }));
        // The row is already deleted at this point, so a link works once, and an expired one is
        // gone after the first try.
        if (rows.empty() || sql_int(rows.front()[2]) <= now())
            return refusal(403, "otp_expired", "Email link is invalid or has expired");
        // The empty name and picture are used only if the account is new; with "email" as the
        // provider, sign_in_user leaves an existing profile alone.
        auto user = TRY(sign_in_user(sql_text(rows.front()[0]), "", "", "email"));
        return MagicLinkUse{ std::move(user), sql_text(rows.front()[1]) };
    }

    Outcome<Done> send_mail(std::string const& to, std::string const& link) override
    {
        // Sending here means adding a row to the outbox table, which outbox() reads back.
        TRY(m_database->query("INSERT INTO outbox (recipient, link, sent_at) VALUES (?, ?, ?)", { to, link, now() }));
        return Done{};
    }

    Outcome<std::vector<OutboxMail>> outbox() override
    {
        // Newest first, by id and not by time, so mails written in the same second keep their
        // order.
        auto rows = TRY(m_database->query("SELECT recipient, link, sent_at FROM outbox ORDER BY id DESC"));
        std::vector<OutboxMail> mails;
        mails.reserve(rows.size());
        for (auto const& row : rows)
            mails.push_back({ sql_text(row[0]), sql_text(row[1]), sql_int(row[2]) });
        return mails;
    }

    Outcome<std::vector<Plan>> plans() override
    {
        auto rows = TRY(m_database->query("SELECT id, name, message_limit, char_limit FROM plans ORDER BY id"));
        std::vector<Plan> plans;
        plans.reserve(rows.size());
        for (auto const& row : rows)
            plans.push_back(plan_from_row(row));
        return plans;
    }

    Outcome<Plan> plan_of(std::string const& user_id) override
    {
        // The user's own plan, or the default one when plan_id is NULL. An unknown user id also
        // gives NULL inside COALESCE and so gets the default plan, not a refusal.
        auto rows
            = TRY(m_database->query("SELECT p.id, p.name, p.message_limit, p.char_limit FROM plans p WHERE p.id = "
                                    "COALESCE((SELECT plan_id FROM users WHERE id = ?), "
                    + std::string(plan_of_user) + ")",
                { user_id }));
        if (rows.empty())
            return no_plan();
        return plan_from_row(rows.front());
    }

    Outcome<std::int64_t> messages_this_month(std::string const& user_id) override
    {
        // Deleted messages count too, as nothing here tests deleted_at; deleting does not give
        // back allowance. COUNT returns one row even when nothing matches, so front() has
        // something to read.
        auto rows = TRY(m_database->query(
            "SELECT COUNT(*) FROM messages WHERE user_id = ? AND created_at >= ?", { user_id, month_start(now()) }));
        return sql_int(rows.front()[0]);
    }

    Outcome<Usage> usage_of(std::string const& user_id) override
    {
        // Joins what plan_of and messages_this_month do into one statement. The user id is bound
        // twice, around the start of the month, to follow the placeholders.
        auto rows = TRY(m_database->query(
            "SELECT p.id, p.name, p.message_limit, p.char_limit, "
            "(SELECT COUNT(*) FROM messages WHERE user_id = ? AND created_at >= ?) FROM plans p WHERE p.id = "
            "COALESCE((SELECT plan_id FROM users WHERE id = ?), "
                + std::string(plan_of_user) + ")",
            { user_id, month_start(now()), user_id }));
        if (rows.empty())
            return no_plan();
        return Usage{ plan_from_row(rows.front()), sql_int(rows.front()[4]) };
    }

    Outcome<std::int64_t> record_message(std::string const& user_id, std::string const& style,
        std::string const& message, std::string const& generated_text, std::int64_t tokens_used) override
    {
        // A dialect may offer the whole check and insert as one statement. Its answer has three
        // forms: no row means no plan, a NULL id means the limit is reached and the plan follows
        // in the next columns, and any other id is the new message's.
        if (auto const& in_one = m_database->dialect().record_message; !in_one.empty()) {
            auto rows = TRY(m_database->query(
                in_one, { user_id, style, message, generated_text, tokens_used, now(), month_start(now()) }));
            if (rows.empty())
                return no_plan();
            auto const& row = rows.front();
            // The leading id is cut off so that the plan's columns land at positions 0 to 3, where
            // plan_from_row looks for them.
            if (sql_is_null(row[0]))
                return message_limit_reached(plan_from_row(SqlRow(row.begin() + 1, row.end())));
            return sql_int(row[0]);
        }
        // The way for a dialect without that statement: lock the user, read the plan, then insert
        // under the limit. A reached limit is carried out in this variable and returned once the
        // transaction has finished.
        std::optional<Refusal> refused;
        std::int64_t id = 0;
        TRY(m_database->transaction(TransactionMode::Write, [&](SqlConnection& connection) -> Outcome<Done> {
            // The user's row stays locked until the transaction ends, so a second request for the same
            // user (on any server) counts only after this one's row is in.
            auto plans = TRY(connection.query("SELECT p.id, p.name, p.message_limit, p.char_limit FROM users u "
                                              "JOIN plans p ON p.id = COALESCE(u.plan_id, "
                    + std::string(plan_of_user) + ") WHERE u.id = ?" + std::string(m_database->dialect().lock_user_row),
                { user_id }));
            // Empty when no default plan exists for a user without one, and also when the user's
            // row is missing, since this query starts from users.
            if (plans.empty())
                return no_plan();
            auto plan = plan_from_row(plans.front());
            // Counted in the statement that inserts: it sees every row committed before the lock was ours.
            auto inserted = TRY(connection.query(
                "INSERT INTO messages (user_id, style, message, generated_text, tokens_used, created_at) "
                "SELECT CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT), "
                "CAST(? AS BIGINT) WHERE (SELECT COUNT(*) FROM messages WHERE user_id = ? AND created_at >= ?) < ? "
                "RETURNING id",
                { user_id, style, message, generated_text, tokens_used, now(), user_id, month_start(now()),
                    plan.message_limit }));
            // The INSERT takes its values from a SELECT that gives no row once the month's count
            // has reached the limit. With a limit of 50, a count of 49 lets the 50th message in,
            // while a count of 50 inserts nothing and no id comes back.
            if (inserted.empty())
                refused = message_limit_reached(plan);
            else
                id = sql_int(inserted.front()[0]);
            return Done{};
        }));
        if (refused)
            return *refused;
        return id;
    }

    Outcome<std::vector<MessageRow>> messages_of(std::string const& user_id, MessageQuery const& query) override
    {
        // The user id has to be first, because history_conditions begins with its placeholder and
        // appends the others after it.
        SqlParameters parameters{ user_id };
        auto sql = std::string("SELECT ") + message_columns + " FROM messages WHERE "
            + history_conditions(query, m_database->dialect().like_ignoring_case, parameters) + history_order(query)
            + " LIMIT ? OFFSET ?";
        // LIMIT is always part of the statement, so a query without a limit binds the largest
        // 64-bit value. Limit and offset are added last, as their placeholders end the text.
        parameters.emplace_back(query.limit.value_or(std::numeric_limits<std::int64_t>::max()));
        parameters.emplace_back(query.offset);
        auto rows = TRY(m_database->query(sql, parameters));
        std::vector<MessageRow> messages;
        messages.reserve(rows.size());
        for (auto const& row : rows)
            messages.push_back(message_from_row(row));
        return messages;
    }

    Outcome<std::optional<MessageRow>> delete_message(std::string const& user_id, std::int64_t id) override
    {
        std::optional<MessageRow> deleted;
        TRY(m_database->transaction(TransactionMode::Write, [&](SqlConnection& connection) -> Outcome<Done> {
            // Read before the update blanks the texts, so the caller gets the message as it was.
            auto rows = TRY(connection.query(std::string("SELECT ") + message_columns
                    + " FROM messages WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                { id, user_id }));
            // A message that is unknown, already deleted or another user's is no error: the result
            // is an empty optional.
            if (rows.empty())
                return Done{};
            // The row stays, without its texts, so this month's count (and so the plan) still has it.
            auto changed
                = TRY(connection.execute("UPDATE messages SET message = '', generated_text = '', deleted_at = ? "
                                         "WHERE id = ? AND user_id = ? AND deleted_at IS NULL",
                    { now(), id, user_id }));
            // If another request deleted the message between the read and the update, nothing
            // changes here and the result stays empty, so one request alone reports the deletion.
            if (changed > 0)
                deleted = message_from_row(rows.front());
            return Done{};
        }));
        return deleted;
    }

    Outcome<Done> record_issue(std::string const& user_id, std::string const& message) override
    {
        TRY(m_database->query(
            "INSERT INTO issue_reports (user_id, message, created_at) VALUES (?, ?, ?)", { user_id, message, now() }));
        return Done{};
    }

    // Every time this class stores or compares comes from this clock, so a caller can supply its
    // own. It must give Unix seconds, since month_start turns the value into a calendar date.
    std::int64_t now() const override { return m_clock(); }
    std::string description() const override { return m_database->description(); }

private:
    // Tells sign_in_user whether the account is new, so that it can skip writing a profile that
    // was just inserted.
    struct AddressAccount {
        User user;
        bool made{ false };
    };
    // The account of `email`, made with the given profile when there is none.
    Outcome<AddressAccount> account_of_address(std::string const& email, std::string const& full_name,
        std::string const& avatar_url, std::string const& provider)
    {
        // Filled in before it is known whether the address is free; when it is taken, this user
        // and its fresh id are dropped and the stored row is returned.
        User user{ random_uuid(), email, full_name, avatar_url, provider, now() };
        // Inserted unless the address is taken, so two servers signing in one new address make one account.
        auto inserted = TRY(
            m_database->query("INSERT INTO users (id, email, full_name, avatar_url, provider, plan_id, created_at) "
                              "VALUES (?, ?, ?, ?, ?, "
                    + std::string(plan_of_user) + ", ?) ON CONFLICT DO NOTHING RETURNING id",
                { user.id, user.email, user.full_name, user.avatar_url, user.provider, user.created_at }));
        if (!inserted.empty())
            return AddressAccount{ std::move(user), true };
        // The dialect decides how addresses are compared, and its condition takes the address as
        // its one value.
        auto rows = TRY(m_database->query(std::string("SELECT ") + user_columns + " FROM users WHERE "
                + std::string(m_database->dialect().email_matches),
            { email }));
        // The insert was left out because of a conflict, so a row with this address is expected;
        // finding none is treated as a database failure.
        if (rows.empty())
            return database_failed();
        return AddressAccount{ user_from_row(rows.front()), false };
    }

    // An identity that is not linked gives an empty optional rather than a refusal, because
    // sign_in_with_provider goes on to link it. An error is kept for a failed query.
    Outcome<std::optional<User>> linked_user(ProviderIdentity const& who)
    {
        auto rows = TRY(m_database->query("SELECT u.id, u.email, u.full_name, u.avatar_url, u.provider, u.created_at "
                                          "FROM user_identities i JOIN users u ON u.id = i.user_id "
                                          "WHERE i.issuer = ? AND i.subject = ?",
            { who.issuer, who.subject }));
        if (rows.empty())
            return std::optional<User>{};
        return std::optional<User>(user_from_row(rows.front()));
    }

    // A 500 because the gap is in the server's setup, not in the request: with a default plan in
    // place, a user without a plan of their own gets that one.
    static Refusal no_plan() { return refusal(500, "no_plan", "No plan is set up for this account"); }
    // Sessions begun at or before this time have outlived their lifetime.
    std::int64_t oldest_live_start() const { return now() - m_session_lifetime; }

    std::unique_ptr<SqlDatabase> m_database;
    Clock m_clock;
    // In the clock's unit, seconds, and counted from a session's start.
    std::int64_t m_session_lifetime;
};

} // namespace

Clock system_clock()
{
    // Whole seconds since the Unix epoch; the cast drops the fraction.
    return [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

// Names the limit and the plan in the text the user sees: a limit of 50 on a plan called Free
// reads "You have used all 50 messages of the Free plan this month".
Refusal message_limit_reached(Plan const& plan)
{
    return Refusal{ 429, "limit",
        "You have used all " + std::to_string(plan.message_limit) + " messages of the " + plan.name
            + " plan this month" };
}

Result<std::unique_ptr<AccountStore>> open_sqlite_store(
    std::filesystem::path const& file, Clock clock, std::int64_t session_lifetime)
{
    // The clock is called here for the opening time and moved into the store only afterwards; the
    // other way round, this call would use an emptied clock.
    auto database = TRY(open_sqlite_database(file, clock()));
    return std::unique_ptr<AccountStore>(
        std::make_unique<SqlAccountStore>(std::move(database), std::move(clock), session_lifetime));
}

Result<std::unique_ptr<AccountStore>> open_postgres_store(
    PostgresSettings const& settings, Clock clock, std::int64_t session_lifetime)
{
    // Differs from the SQLite store just in the database it opens, which takes an address and a
    // pool size. The clock is again called before it is moved.
    auto database = TRY(open_postgres_database(settings.url, settings.pool_size, clock()));
    return std::unique_ptr<AccountStore>(
        std::make_unique<SqlAccountStore>(std::move(database), std::move(clock), session_lifetime));
}

} // namespace quorvel::server
