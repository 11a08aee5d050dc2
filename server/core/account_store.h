#pragma once

#include "base/result.h"
#include "core/message_query.h"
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

// Who an OpenID Connect provider says signed in: its user `subject` at `issuer`, and the address it
// has verified for them.
struct ProviderIdentity {
    std::string issuer;
    std::string subject;
    std::string email;
    std::string full_name;
    std::string picture;
};

// A sign-in through the provider between its start and the provider's answer.
struct SignInFlow {
    std::string nonce;
    std::string verifier; // the PKCE verifier of this server's exchange with the provider
    std::string redirect_to; // the app's address, where the sign-in ends
    std::string code_challenge; // the app's own PKCE challenge, for the code it gets at the end
    std::string code_challenge_method;
};

struct MessageRow {
    std::int64_t id{ 0 };
    std::optional<std::int64_t> tokens_used;
    std::string style;
    std::string message;
    std::string generated_text;
    std::int64_t created_at{ 0 };
};

enum class SignOutScope {
    Global, // every session of the user
    Local, // this session
    Others, // every session of the user but this one
};

// The answer when a plan's messages for the month are used up.
Refusal message_limit_reached(Plan const& plan);

// Accounts, sign-in state, plans and message history. Everything a request needs lives in the
// database, so several servers on one database answer alike. One-time secrets (codes, refresh
// tokens, magic-link tokens) are kept only as SHA-256 digests.
class AccountStore {
public:
    static constexpr std::int64_t auth_code_lifetime = 300;
    static constexpr std::int64_t magic_link_lifetime = 3600;
    // How long a sign-in lasts, renewals or not (a build setting); after that it must be made again.
    static constexpr std::int64_t default_session_lifetime = std::int64_t{ QUORVEL_SESSION_LIFETIME_DAYS } * 86400;

    virtual ~AccountStore() = default;

    virtual Outcome<User> sign_in_user(std::string const& email, std::string const& full_name,
        std::string const& avatar_url, std::string const& provider)
        = 0;
    // The account of a provider's user. An identity is linked to one account and an account to one
    // identity, for good: the linked account signs in whatever address the provider gives later. An
    // identity not yet linked is linked to the account of its (verified) address when that account has
    // no identity yet (made by a magic link, or before identities were kept), or to a new account.
    // Refused (403 identity_mismatch) when the address's account is linked to another identity, so
    // that a second provider, or another user the provider gives that address to, cannot take it over.
    virtual Outcome<User> sign_in_with_provider(ProviderIdentity const& who) = 0;
    virtual Outcome<User> find_user(std::string const& id) = 0;

    virtual Outcome<std::string> create_auth_code(
        std::string const& user_id, std::string const& challenge, std::string const& method)
        = 0;
    virtual Outcome<User> redeem_auth_code(std::string const& code, std::string const& verifier) = 0;

    virtual Outcome<IssuedSession> start_session(std::string const& user_id) = 0;
    // A refresh token is good once, on whichever server it is used first, and only while its session
    // lasts. One used again was taken by someone else (or is being replayed): its whole session ends.
    virtual Outcome<IssuedSession> rotate_refresh_token(std::string const& refresh_token) = 0;
    virtual Outcome<Done> end_sessions(std::string const& user_id, std::string const& session_id, SignOutScope scope)
        = 0;
    // Whether the session has neither ended nor outlived its lifetime.
    virtual Outcome<bool> session_active(std::string const& session_id) = 0;
    // The user of a live session, in one look-up: refused as session_not_found (403) when the session
    // has ended, never was or is not `user_id`'s, as user_not_found (404) when `user_id` names nobody,
    // and, when a refresh token is given, as refresh_token_mismatch (401) unless it continues a live
    // session of that user.
    virtual Outcome<User> user_of_session(std::string const& session_id, std::string const& user_id,
        std::optional<std::string> const& refresh_token = std::nullopt)
        = 0;
    // Whether `refresh_token` continues one of the user's live sessions (rotated-out tokens count,
    // since a client may send one while its renewal is under way).
    virtual Outcome<bool> refresh_token_belongs_to(std::string const& refresh_token, std::string const& user_id) = 0;

    static constexpr std::int64_t sign_in_flow_lifetime = 600;
    // Keeps a flow under its `state` (as a digest) until the provider sends the browser back.
    virtual Outcome<Done> begin_sign_in_flow(std::string const& state, SignInFlow const& flow) = 0;
    // Taken once, on whichever server the browser comes back to; refused when unknown or expired.
    virtual Outcome<SignInFlow> take_sign_in_flow(std::string const& state) = 0;

    // Counts one more attempt against `bucket` and answers the count of its window: the `window` seconds
    // from its first attempt. One statement, so servers counting at once never lose an attempt.
    virtual Outcome<std::int64_t> count_attempt(std::string const& bucket, std::int64_t window) = 0;

    virtual Outcome<std::string> create_magic_link(std::string const& email, std::string const& redirect_to) = 0;
    struct MagicLinkUse {
        User user;
        std::string redirect_to;
    };
    virtual Outcome<MagicLinkUse> redeem_magic_link(std::string const& token) = 0;

    virtual Outcome<Done> send_mail(std::string const& to, std::string const& link) = 0;
    virtual Outcome<std::vector<OutboxMail>> outbox() = 0;

    virtual Outcome<std::vector<Plan>> plans() = 0;
    virtual Outcome<Plan> plan_of(std::string const& user_id) = 0;
    // Messages counted against the plan: those of the current calendar month (UTC).
    virtual Outcome<std::int64_t> messages_this_month(std::string const& user_id) = 0;
    struct Usage {
        Plan plan;
        std::int64_t used{ 0 };
    };
    // The plan and this month's count together.
    virtual Outcome<Usage> usage_of(std::string const& user_id) = 0;
    // Records a rewrite if the plan's monthly count allows one more, deciding and writing as one step
    // (so two servers can never both take a user's last message); refused with 429 otherwise.
    virtual Outcome<std::int64_t> record_message(std::string const& user_id, std::string const& style,
        std::string const& message, std::string const& generated_text, std::int64_t tokens_used)
        = 0;
    // The user's history (rows they deleted are not in it), all of it or what `query` picks.
    Outcome<std::vector<MessageRow>> messages_of(std::string const& user_id) { return messages_of(user_id, {}); }
    virtual Outcome<std::vector<MessageRow>> messages_of(std::string const& user_id, MessageQuery const& query) = 0;
    // Takes one of the user's rows out of their history, answering it as it was; nothing when the
    // user has no such row. The plan still counts it: a deletion never gives a message back.
    virtual Outcome<std::optional<MessageRow>> delete_message(std::string const& user_id, std::int64_t id) = 0;
    virtual Outcome<Done> record_issue(std::string const& user_id, std::string const& message) = 0;

    virtual std::int64_t now() const = 0;
    // Where the data is kept, for the start-up line; never a password.
    virtual std::string description() const = 0;
};

// The store in one SQLite file, created or upgraded to the current schema.
Result<std::unique_ptr<AccountStore>> open_sqlite_store(std::filesystem::path const& file, Clock clock,
    std::int64_t session_lifetime = AccountStore::default_session_lifetime);

struct PostgresSettings {
    std::string url; // a libpq connection URI or key=value string
    int pool_size{ 8 };
};
// The store in a PostgreSQL database, created or upgraded to the current schema; fails when the
// database cannot be reached.
Result<std::unique_ptr<AccountStore>> open_postgres_store(PostgresSettings const& settings, Clock clock,
    std::int64_t session_lifetime = AccountStore::default_session_lifetime);

} // namespace quorvel::server
