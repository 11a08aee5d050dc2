#pragma once

#include <string_view>

namespace quorvel {

// Whether `host` names this machine and nothing else: exactly "localhost" (in any ASCII case), an
// IPv4 address in 127.0.0.0/8, or ::1 (bare or in brackets, as a URL writes it; IPv4-mapped
// 127.0.0.0/8 too). The text is parsed as an address, never compared by its prefix: a name such as
// "127.example.com" belongs to whoever owns that domain.
bool is_loopback_host(std::string_view host);

} // namespace quorvel
