#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::local_server {

// Where a local server of ours would listen: a loopback host and its port.
struct LoopbackAddress {
    // As the server's --listen takes it: "127.0.0.1" for "localhost".
    std::string host;
    int port = 0;

    bool operator==(LoopbackAddress const&) const = default;
};

// The plain-http loopback address the build's service URLs point at: only there is a server of
// ours what they expect. Nothing when neither is one; an error for a URL that cannot be read or
// for two different loopback addresses.
Result<std::optional<LoopbackAddress>> local_service_address(std::string_view auth_url, std::string_view site_url);

} // namespace quorvel::local_server
