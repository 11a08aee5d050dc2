#pragma once

#include "engine/rewrite_engine.h"

#include <span>
#include <string_view>
#include <vector>

namespace quorvel::server::offline {

enum PhraseFlag : unsigned {
    SentenceStart = 1U << 0, // only as the first words of a sentence
    Imperative = 1U << 1, // dropping it turns the sentence into an order: its "?" becomes a stop
    BeforeWord = 1U << 2, // only when a word follows ("it is" → "it's" but never "what it's.")
    Anywhere = 1U << 3, // a removal that may also come before punctuation ("Send it, please.")
    Keep = 1U << 4, // an idiom that shields its words from shorter entries ("as long as", "just in case")
    Acronym = 1U << 5, // written in capitals by nature, so capitals carry no emphasis to keep
};

// One rewrite rule. `from` is lower case, words separated by single spaces, with straight apostrophes;
// `to` lists alternatives separated by '|', the first being the usual choice; an empty `to` removes the words.
// `why` completes "“<words>” ..." in the explanation the user sees.
struct PhraseEntry {
    std::string_view from;
    std::string_view to;
    std::string_view why;
    unsigned flags{ 0 };
};

// Entries looked up by their first word, longest phrase first so "could you please" wins over "could you".
class PhraseTable {
public:
    explicit PhraseTable(std::span<PhraseEntry const> entries);

    std::span<PhraseEntry const* const> starting_with(std::string_view folded_word) const;

private:
    std::vector<std::string_view> m_first_words;
    std::vector<PhraseEntry const*> m_entries;
};

// The tables one style (or one hint from the user's context) rewrites with, and how its changes are explained.
struct PhraseSet {
    std::string_view outcome; // completes "“<replacement>” ..."
    std::string_view removal; // explains a removal
    std::vector<PhraseTable const*> tables;
};

PhraseSet const& style_phrases(Style style);
PhraseTable const& contraction_expansion_table();
PhraseTable const& contraction_forming_table();
PhraseSet const& concise_phrases();
PhraseSet const& formal_phrases();
PhraseSet const& informal_phrases();

// The alternative for a variant, cycling through the ones listed.
std::string_view phrase_variant(std::string_view alternatives, int variant);

} // namespace quorvel::server::offline
