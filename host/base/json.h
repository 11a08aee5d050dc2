#pragma once

#include <nlohmann/json.hpp>

namespace quorvel {

// ordered_json keeps the member order the page supplied, which stored values rely on.
using Json = nlohmann::ordered_json;

} // namespace quorvel
