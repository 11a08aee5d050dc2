#pragma once

#include "engine/offline/tokenizer.h"

#include <string>
#include <vector>

namespace quorvel::server::offline {

// What the user's own text shows: sentence length, how informal it is, contractions, punctuation habits.
struct StyleTraits {
    std::size_t words{ 0 };
    std::size_t sentences{ 0 };
    std::size_t informal_words{ 0 };
    std::size_t contractions{ 0 };
    std::size_t exclamation_marks{ 0 };
    std::size_t question_marks{ 0 };
    std::size_t ellipses{ 0 };
    std::size_t shouted_words{ 0 };
    std::size_t emoji{ 0 };
    std::size_t lower_case_starts{ 0 };
    bool repeated_marks{ false }; // "!!" or "?!"
};

StyleTraits measure_style(std::vector<Token> const& tokens);

// One line for the user, e.g. "Short sentences (avg 6 words), informal (20% slang or contractions), ...".
std::string describe_style(StyleTraits const& traits);

} // namespace quorvel::server::offline
