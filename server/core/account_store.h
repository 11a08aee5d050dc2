#pragma once

#include "core/database.h"
#include "core/outcome.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::server {

using Clock = std::function<std::int64_t()>; // seconds since the epoch
Clock system_clock();

struct User {
    std::string id;
    std::string email;
    std::string full_name;
    std::string avatar_url;
    std::string provider;
    std::int64_t created_at{ 0 };
};

struct Plan {
    std::int64_t id{ 0 };
    std::string name;
    std::int64_t message_limit{ 0 };
    std::int64_t char_limit{ 0 };
};

// A signed-in device: the session row and the refresh token that continues it.
struct IssuedSession {
    User user;
    std::string session_id;
    std::string refresh_token;
};

struct OutboxMail {
    std::string to;
    std::string link;
    std::int64_t sent_at{ 0 };
};

struct MessageRow {
    std::int64_t id{ 0 };
    std::optional<std::int64_t> tokens_used;
    std::string style;
    std::int64_t created_at{ 0 };
};

// Accounts, sign-in state, plans and message history in one SQLite file. One-time secrets (codes,
// refresh tokens, magic-link tokens) are kept only as SHA-256 digests.
class AccountStore {
public:
    static constexpr std::int64_t auth_code_lifetime = 300;
    static constexpr std::int64_t magic_link_lifetime = 3600;

    static Result<std::unique_ptr<AccountStore>> open(std::filesystem::path const& file, Clock clock);

    Outcome<User> sign_in_user(std::string const& email, std::string const& full_name, std::string const& avatar_url,
        std::string const& provider);
    Outcome<User> find_user(std::string const& id);

    Outcome<std::string> create_auth_code(
        std::string const& user_id, std::string const& challenge, std::string const& method);
    Outcome<User> redeem_auth_code(std::string const& code, std::string const& verifier);

    Outcome<IssuedSession> start_session(std::string const& user_id);
    Outcome<IssuedSession> rotate_refresh_token(std::string const& refresh_token);
    Outcome<Done> end_sessions_of(std::string const& user_id);
    bool session_active(std::string const& session_id);
    // Whether `refresh_token` continues one of the user's live sessions (rotated-out tokens count,
    // since a client may send one while its renewal is under way).
    bool refresh_token_belongs_to(std::string const& refresh_token, std::string const& user_id);

    Outcome<std::string> create_magic_link(std::string const& email, std::string const& redirect_to);
    struct MagicLinkUse {
        User user;
        std::string redirect_to;
    };
    Outcome<MagicLinkUse> redeem_magic_link(std::string const& token);

    Outcome<Done> send_mail(std::string const& to, std::string const& link);
    Outcome<std::vector<OutboxMail>> outbox();

    Outcome<std::vector<Plan>> plans();
    Outcome<Plan> plan_of(std::string const& user_id);
    // Messages counted against the plan: those of the current calendar month (UTC).
    Outcome<std::int64_t> messages_this_month(std::string const& user_id);
    Outcome<std::int64_t> record_message(std::string const& user_id, std::string const& style,
        std::string const& message, std::string const& generated_text, std::int64_t tokens_used);
    Outcome<std::vector<MessageRow>> messages_of(std::string const& user_id);
    Outcome<Done> record_issue(std::string const& user_id, std::string const& message);

    Database& database() { return *m_database; }
    std::int64_t now() const { return m_clock(); }

private:
    AccountStore(std::unique_ptr<Database> database, Clock clock)
        : m_database(std::move(database))
        , m_clock(std::move(clock))
    {
    }

    std::unique_ptr<Database> m_database;
    Clock m_clock;
};

} // namespace quorvel::server
