#pragma once

#include "base/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::server {

std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

std::string sha256(std::string_view bytes); // raw 32 bytes
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view message); // raw 32 bytes

// Base64url text of `bytes` bytes from the system's secure random source.
std::string random_token(std::size_t bytes = 32);
std::string random_uuid();

bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace quorvel::server
