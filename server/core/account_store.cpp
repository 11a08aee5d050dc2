#include "core/account_store.h"

#include "core/crypto.h"

#include <chrono>
#include <ctime>

namespace quorvel::server {

namespace {

constexpr char const* schema = R"sql(
CREATE TABLE IF NOT EXISTS plans (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    message_limit INTEGER NOT NULL,
    char_limit INTEGER NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO plans (id, name, message_limit, char_limit, is_default) VALUES
    (1, 'Free', 50, 1000, 1),
    (2, 'Pro', 1000, 5000, 0);
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    full_name TEXT NOT NULL DEFAULT '',
    avatar_url TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL,
    plan_id INTEGER REFERENCES plans(id),
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS auth_codes (
    code_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    challenge TEXT NOT NULL,
    method TEXT NOT NULL,
    expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    created_at INTEGER NOT NULL,
    ended_at INTEGER);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id),
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS magic_links (
    token_hash TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    redirect_to TEXT NOT NULL,
    expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recipient TEXT NOT NULL,
    link TEXT NOT NULL,
    sent_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id),
    style TEXT NOT NULL,
    message TEXT NOT NULL,
    generated_text TEXT NOT NULL,
    tokens_used INTEGER,
    created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS messages_by_user ON messages (user_id, created_at);
CREATE TABLE IF NOT EXISTS issue_reports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id),
    message TEXT NOT NULL,
    created_at INTEGER NOT NULL);
)sql";

constexpr char const* user_columns = "id, email, full_name, avatar_url, provider, created_at";

User user_from_row(SqlRow const& row)
{
    return User{ sql_text(row[0]), sql_text(row[1]), sql_text(row[2]), sql_text(row[3]), sql_text(row[4]),
        sql_int(row[5]) };
}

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

Refusal refusal(int status, std::string code, std::string message)
{
    return Refusal{ status, std::move(code), std::move(message) };
}

} // namespace

Clock system_clock()
{
    return [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

Result<std::unique_ptr<AccountStore>> AccountStore::open(std::filesystem::path const& file, Clock clock)
{
    auto database = TRY(Database::open(file));
    TRY(database->execute_script(schema));
    return std::unique_ptr<AccountStore>(new AccountStore(std::move(database), std::move(clock)));
}

Outcome<User> AccountStore::sign_in_user(
    std::string const& email, std::string const& full_name, std::string const& avatar_url, std::string const& provider)
{
    auto guard = m_database->lock();
    auto rows
        = TRY(m_database->query(std::string("SELECT ") + user_columns + " FROM users WHERE email = ?", { email }));
    if (!rows.empty()) {
        auto user = user_from_row(rows.front());
        // A provider sign-in brings fresh profile data; a magic link knows only the address.
        if (provider != "email") {
            TRY(m_database->execute(
                "UPDATE users SET full_name = ?, avatar_url = ? WHERE id = ?", { full_name, avatar_url, user.id }));
            user.full_name = full_name;
            user.avatar_url = avatar_url;
        }
        return user;
    }
    User user{ random_uuid(), email, full_name, avatar_url, provider, now() };
    TRY(m_database->execute(
        "INSERT INTO users (id, email, full_name, avatar_url, provider, plan_id, created_at) "
        "VALUES (?, ?, ?, ?, ?, (SELECT id FROM plans WHERE is_default = 1 ORDER BY id LIMIT 1), ?)",
        { user.id, user.email, user.full_name, user.avatar_url, user.provider, user.created_at }));
    return user;
}

Outcome<User> AccountStore::find_user(std::string const& id)
{
    auto rows = TRY(m_database->query(std::string("SELECT ") + user_columns + " FROM users WHERE id = ?", { id }));
    if (rows.empty())
        return refusal(404, "user_not_found", "User from sub claim in JWT does not exist");
    return user_from_row(rows.front());
}

Outcome<std::string> AccountStore::create_auth_code(
    std::string const& user_id, std::string const& challenge, std::string const& method)
{
    std::string code = random_uuid();
    TRY(m_database->execute(
        "INSERT INTO auth_codes (code_hash, user_id, challenge, method, expires_at) VALUES (?, ?, ?, ?, ?)",
        { sha256_hex(code), user_id, challenge, method, now() + auth_code_lifetime }));
    return code;
}

Outcome<User> AccountStore::redeem_auth_code(std::string const& code, std::string const& verifier)
{
    auto guard = m_database->lock();
    auto rows = TRY(m_database->query(
        "SELECT user_id, challenge, method, expires_at FROM auth_codes WHERE code_hash = ?", { sha256_hex(code) }));
    if (rows.empty())
        return refusal(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    // A code is good for one attempt, right or wrong, so a stolen code cannot be tried against verifiers.
    TRY(m_database->execute("DELETE FROM auth_codes WHERE code_hash = ?", { sha256_hex(code) }));
    auto const& row = rows.front();
    if (sql_int(row[3]) <= now())
        return refusal(400, "flow_state_expired", "invalid flow state, flow state has expired");
    std::string expected = sql_text(row[2]) == "plain" ? verifier : base64url_encode(sha256(verifier));
    if (verifier.empty() || !constant_time_equal(expected, sql_text(row[1])))
        return refusal(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    return find_user(sql_text(row[0]));
}

Outcome<IssuedSession> AccountStore::start_session(std::string const& user_id)
{
    auto guard = m_database->lock();
    auto user = TRY(find_user(user_id));
    IssuedSession session{ std::move(user), random_uuid(), random_token(24) };
    TRY(m_database->execute(
        "INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)", { session.session_id, user_id, now() }));
    TRY(m_database->execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)",
        { sha256_hex(session.refresh_token), session.session_id, now() }));
    return session;
}

Outcome<IssuedSession> AccountStore::rotate_refresh_token(std::string const& refresh_token)
{
    auto guard = m_database->lock();
    auto rows = TRY(m_database->query("SELECT r.revoked, r.session_id, s.user_id, s.ended_at FROM refresh_tokens r "
                                      "JOIN sessions s ON s.id = r.session_id WHERE r.token_hash = ?",
        { sha256_hex(refresh_token) }));
    if (rows.empty())
        return refusal(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    auto const& row = rows.front();
    if (!std::holds_alternative<std::nullptr_t>(row[3]))
        return refusal(400, "session_expired", "Invalid Refresh Token: Session Expired");
    if (sql_int(row[0]) != 0)
        return refusal(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");

    auto user = TRY(find_user(sql_text(row[2])));
    IssuedSession session{ std::move(user), sql_text(row[1]), random_token(24) };
    TRY(m_database->execute(
        "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?", { sha256_hex(refresh_token) }));
    TRY(m_database->execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)",
        { sha256_hex(session.refresh_token), session.session_id, now() }));
    return session;
}

Outcome<Done> AccountStore::end_sessions_of(std::string const& user_id)
{
    TRY(m_database->execute(
        "UPDATE sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL", { now(), user_id }));
    return Done{};
}

bool AccountStore::session_active(std::string const& session_id)
{
    auto rows = m_database->query("SELECT 1 FROM sessions WHERE id = ? AND ended_at IS NULL", { session_id });
    return rows.is_ok() && !rows.value().empty();
}

bool AccountStore::refresh_token_belongs_to(std::string const& refresh_token, std::string const& user_id)
{
    auto rows = m_database->query("SELECT 1 FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id "
                                  "WHERE r.token_hash = ? AND s.user_id = ? AND s.ended_at IS NULL",
        { sha256_hex(refresh_token), user_id });
    return rows.is_ok() && !rows.value().empty();
}

Outcome<std::string> AccountStore::create_magic_link(std::string const& email, std::string const& redirect_to)
{
    std::string token = random_token(24);
    TRY(m_database->execute("INSERT INTO magic_links (token_hash, email, redirect_to, expires_at) VALUES (?, ?, ?, ?)",
        { sha256_hex(token), email, redirect_to, now() + magic_link_lifetime }));
    return token;
}

Outcome<AccountStore::MagicLinkUse> AccountStore::redeem_magic_link(std::string const& token)
{
    auto guard = m_database->lock();
    auto rows = TRY(m_database->query(
        "SELECT email, redirect_to, expires_at FROM magic_links WHERE token_hash = ?", { sha256_hex(token) }));
    if (rows.empty() || sql_int(rows.front()[2]) <= now())
        return refusal(403, "otp_expired", "Email link is invalid or has expired");
    TRY(m_database->execute("DELETE FROM magic_links WHERE token_hash = ?", { sha256_hex(token) }));
    auto user = TRY(sign_in_user(sql_text(rows.front()[0]), "", "", "email"));
    return MagicLinkUse{ std::move(user), sql_text(rows.front()[1]) };
}

Outcome<Done> AccountStore::send_mail(std::string const& to, std::string const& link)
{
    TRY(m_database->execute("INSERT INTO outbox (recipient, link, sent_at) VALUES (?, ?, ?)", { to, link, now() }));
    return Done{};
}

Outcome<std::vector<OutboxMail>> AccountStore::outbox()
{
    auto rows = TRY(m_database->query("SELECT recipient, link, sent_at FROM outbox ORDER BY id DESC"));
    std::vector<OutboxMail> mails;
    mails.reserve(rows.size());
    for (auto const& row : rows)
        mails.push_back({ sql_text(row[0]), sql_text(row[1]), sql_int(row[2]) });
    return mails;
}

Outcome<std::vector<Plan>> AccountStore::plans()
{
    auto rows = TRY(m_database->query("SELECT id, name, message_limit, char_limit FROM plans ORDER BY id"));
    std::vector<Plan> plans;
    plans.reserve(rows.size());
    for (auto const& row : rows)
        plans.push_back({ sql_int(row[0]), sql_text(row[1]), sql_int(row[2]), sql_int(row[3]) });
    return plans;
}

Outcome<Plan> AccountStore::plan_of(std::string const& user_id)
{
    auto rows = TRY(m_database->query(
        "SELECT p.id, p.name, p.message_limit, p.char_limit FROM plans p WHERE p.id = "
        "COALESCE((SELECT plan_id FROM users WHERE id = ?), (SELECT id FROM plans WHERE is_default = 1 LIMIT 1))",
        { user_id }));
    if (rows.empty())
        return refusal(500, "no_plan", "No plan is set up for this account");
    auto const& row = rows.front();
    return Plan{ sql_int(row[0]), sql_text(row[1]), sql_int(row[2]), sql_int(row[3]) };
}

Outcome<std::int64_t> AccountStore::messages_this_month(std::string const& user_id)
{
    auto rows = TRY(m_database->query(
        "SELECT COUNT(*) FROM messages WHERE user_id = ? AND created_at >= ?", { user_id, month_start(now()) }));
    return sql_int(rows.front()[0]);
}

Outcome<std::int64_t> AccountStore::record_message(std::string const& user_id, std::string const& style,
    std::string const& message, std::string const& generated_text, std::int64_t tokens_used)
{
    auto guard = m_database->lock();
    TRY(m_database->execute("INSERT INTO messages (user_id, style, message, generated_text, tokens_used, created_at) "
                            "VALUES (?, ?, ?, ?, ?, ?)",
        { user_id, style, message, generated_text, tokens_used, now() }));
    return m_database->last_insert_id();
}

Outcome<std::vector<MessageRow>> AccountStore::messages_of(std::string const& user_id)
{
    auto rows = TRY(m_database->query(
        "SELECT id, tokens_used, style, created_at FROM messages WHERE user_id = ? ORDER BY id", { user_id }));
    std::vector<MessageRow> messages;
    for (auto const& row : rows) {
        MessageRow message{ sql_int(row[0]), std::nullopt, sql_text(row[2]), sql_int(row[3]) };
        if (!std::holds_alternative<std::nullptr_t>(row[1]))
            message.tokens_used = sql_int(row[1]);
        messages.push_back(std::move(message));
    }
    return messages;
}

Outcome<Done> AccountStore::record_issue(std::string const& user_id, std::string const& message)
{
    TRY(m_database->execute(
        "INSERT INTO issue_reports (user_id, message, created_at) VALUES (?, ?, ?)", { user_id, message, now() }));
    return Done{};
}

} // namespace quorvel::server
