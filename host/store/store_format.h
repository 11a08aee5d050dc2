#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace quorvel::store {

// A store's content: text keys to JSON values.
using Entries = std::map<std::string, Json, std::less<>>;

// The file form: one compact JSON object, UTF-8 written as is, member order inside values kept.
Result<std::string> serialize_entries(Entries const& entries);

// Reads the file form back; anything but a JSON object is refused.
Result<Entries> deserialize_entries(std::string_view text);

} // namespace quorvel::store
