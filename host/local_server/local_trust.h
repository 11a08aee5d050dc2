#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "local_server/service_address.h"

namespace quorvel::local_server {

// This install's secret, which our server keeps in its data folder (`install-secret`, made at its
// first start). Only a file of this account that no other account may read counts: another
// account's server on our port can neither show it nor make the tickets below.
Result<std::string> read_install_secret(std::filesystem::path const& data_folder);

// base64url of HMAC-SHA-256, as the server makes its proofs and tickets.
std::string install_mac(std::string_view secret, std::string_view message);
// What our server answers to the challenge `nonce`.
std::string expected_proof(std::string_view secret, std::string_view nonce);
// A fresh challenge: 24 random bytes as base64url.
std::string fresh_nonce();
// The ticket our server takes for one `purpose` ("sign-in" for a code challenge, "outbox").
std::string local_ticket(std::string_view secret, std::string_view purpose, std::string_view subject, std::int64_t now);

// The addresses the page asks the system opener for, seen against the local server at `address`:
// its sign-in page and outbox get this install's ticket; any address of it is refused while it
// has not proved it is this install's (the page's data must not reach another account's server);
// every other address goes as it is.
class ServiceGate {
public:
    ServiceGate(std::optional<LoopbackAddress> address, std::filesystem::path data_folder, std::function<bool()> proven,
        std::function<std::int64_t()> clock);

    // Whether the page may reach the local services at all.
    bool page_may_connect() const;
    Result<std::string> url_to_open(std::string const& url) const;

private:
    std::optional<LoopbackAddress> m_address;
    std::filesystem::path m_data_folder;
    std::function<bool()> m_proven;
    std::function<std::int64_t()> m_clock;
};

} // namespace quorvel::local_server
