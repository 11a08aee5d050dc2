#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::server {

// What makes a server on loopback this install's own: a random secret in a file of the user's
// data folder that only the user, and so only the user's app, can read. Other accounts of the
// machine and web pages reach the same port; they cannot read the file.
constexpr std::string_view install_secret_name = "install-secret";

// The secret of `folder`, made (0600) when there is none yet. A file that another
// account owns or may read is refused: its secret may be known.
Result<std::string> load_install_secret(std::filesystem::path const& folder);

// The key access tokens are signed with when no secret is given: this install's, never a public one.
std::string access_token_secret(std::string_view install_secret);

// The answer to the app's challenge `nonce`: only a holder of the secret can give it. Anyone may ask
// for one; each use of the secret has its own first line, so an answer is never a ticket or a key.
std::string install_proof(std::string_view install_secret, std::string_view nonce);

// A value the app adds to an address of this server that it opens ("TIME.MAC"), for one `purpose`
// ("sign-in" for a code challenge, "outbox"), good for ten minutes.
std::string local_ticket(
    std::string_view install_secret, std::string_view purpose, std::string_view subject, std::int64_t now);
bool local_ticket_valid(std::string_view install_secret, std::string_view purpose, std::string_view subject,
    std::string_view ticket, std::int64_t now);

// Whether a request's Host names this machine's loopback (localhost, 127.0.0.0/8, ::1) with the
// server's own port, or the server's public address: anything else is a page that had a name of
// its own resolved to us (DNS rebinding) or a request not meant for this server.
bool host_allowed(std::string_view host_header, int port, std::string_view public_url);

} // namespace quorvel::server
