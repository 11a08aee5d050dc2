#pragma once

#include "engine/offline/substitution.h"
#include "engine/rewrite_engine.h"

#include <cstdint>
#include <vector>

namespace quorvel::server::offline {

struct ShapingOptions {
    Style style{ Style::Neutral };
    int variant{ 0 };
    bool formal{ false }; // the reader expects formal writing: tidy runs of marks
    bool concise{ false }; // the user wants it short: no closing line
    std::uint64_t seed{ 0 }; // picks among closing lines, from the message so it stays the same per message
};

// Sentence-level changes for the style: capitals at sentence starts, closing marks, a closing line.
void shape_sentences(std::vector<Piece>& pieces, ShapingOptions const& options);

} // namespace quorvel::server::offline
