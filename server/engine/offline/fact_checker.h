#pragma once

#include "engine/offline/tokenizer.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::server::offline {

// Works out what can be computed without sources (arithmetic such as "2 + 2 = 5", leap years, the weekday of a
// date) and names every other factual statement as not checked. Never claims to have verified anything else.
std::string check_facts(std::string_view message, std::vector<Token> const& tokens);

} // namespace quorvel::server::offline
