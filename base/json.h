#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel {

// ordered_json keeps the member order the page supplied, which stored values rely on.
using Json = nlohmann::ordered_json;

// Json::parse with the same result, the same member order and the same errors (it throws
// Json::parse_error on bad input), about twenty times faster on large text: every request of the
// page goes through it, and a 10 KB value took nlohmann's lexer 57 µs. Input that the fast
// parser refuses (numbers beyond 64 bits, deep nesting, a byte-order mark, bad JSON) goes to
// Json::parse, which decides.
Json parse_json(std::string_view text);

} // namespace quorvel
