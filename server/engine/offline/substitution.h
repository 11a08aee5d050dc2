#pragma once

#include "engine/offline/phrasebook.h"
#include "engine/offline/tokenizer.h"
#include "engine/rewrite_engine.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::server::offline {

// The output text as one piece per input token, so sentence shaping still knows where sentences began and
// ended in the user's text. A replaced phrase lives in its first piece; the rest of it and removed words are empty.
struct Piece {
    TokenKind kind{ TokenKind::Symbol };
    std::string text;
    bool sentence_start{ false };
    bool boundary{ false };
    bool capitalise_next{ false }; // a removed phrase opened its sentence with a capital
    bool imperative{ false }; // a removed softener turned its sentence into an order
};

struct SubstitutionOptions {
    int variant{ 0 };
    bool typographic_apostrophe{ false }; // the user writes ’, so contractions we form use it too
};

struct Substitution {
    std::vector<Piece> pieces;
    std::vector<WordImprovement> words;
};

// Rewrites words and phrases from the given sets; earlier sets win where two could apply at the same place.
Substitution substitute(std::string_view message, std::vector<Token> const& tokens,
    std::span<PhraseSet const* const> sets, SubstitutionOptions const& options);

std::string join_pieces(std::vector<Piece> const& pieces);

} // namespace quorvel::server::offline
