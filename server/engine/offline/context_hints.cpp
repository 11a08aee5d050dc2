/*
 * Turns two free-text notes into length and tone hints by looking their words up in fixed lists.
 * Both notes are tokenized, folded and counted in one shared tally, so a formal word in one can be
 * outweighed by informal words in the other. The larger count then decides the tone, while a
 * single length word or complaint in either note is enough to set the concise flag.
 */
#include "engine/offline/context_hints.h"

#include "engine/offline/tokenizer.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace quorvel::server::offline {

namespace {

template<std::size_t N> bool contains(std::array<std::string_view, N> const& words, std::string const& word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::array<std::string_view, 9> short_words{ "short", "shorter", "brief", "briefer", "concise", "succinct",
    "shorten", "tldr", "trim" };
constexpr std::array<std::string_view, 5> long_complaints{ "long", "wordy", "verbose", "long-winded", "rambling" };
constexpr std::array<std::string_view, 22> formal_words{ "formal", "polite", "professional", "official", "boss",
    "manager", "supervisor", "client", "clients", "customer", "customers", "professor", "teacher", "recruiter",
    "interviewer", "ceo", "director", "executive", "investor", "investors", "landlord", "hr" };
constexpr std::array<std::string_view, 15> informal_words{ "informal", "casual", "friendly", "relaxed", "chill",
    "friend", "friends", "buddy", "mate", "mom", "mum", "dad", "family", "sister", "brother" };
constexpr std::array<std::string_view, 4> turning_words{ "too", "less", "not", "overly" };

struct Tally {
    int formal{ 0 };
    int informal{ 0 };
    bool concise{ false };
};

// Adds to the tally without resetting it, so calls accumulate. Only the word directly before can
// turn a meaning: "not formal" counts as informal, but "not very formal" still counts as formal.
void read_into(std::string_view text, Tally& tally)
{
    std::vector<std::string> words;
    for (auto const& token : tokenize(text)) {
        if (token.kind == TokenKind::Word)
            words.push_back(fold_word(token.text));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string const& word = words[i];
        bool const turned = i > 0 && contains(turning_words, words[i - 1]);
        bool const too = i > 0 && (words[i - 1] == "too" || words[i - 1] == "overly");
        // "long" is a complaint only as "too long"; "wordy" and the like always are.
        bool const complaint = contains(long_complaints, word) && (too || word != "long");
        if ((contains(short_words, word) && !turned) || complaint)
            tally.concise = true;
        if (contains(formal_words, word))
            (turned ? tally.informal : tally.formal) += 1;
        else if (contains(informal_words, word))
            (turned ? tally.formal : tally.informal) += 1;
    }
}

} // namespace

ContextHints read_context_hints(std::string_view additional_context, std::string_view not_helpful_context)
{
    Tally tally;
    read_into(additional_context, tally);
    read_into(not_helpful_context, tally);
    ContextHints hints;
    hints.concise = tally.concise;
    // A tie, such as one "boss" and one "friend", leaves the default Unchanged, just as when no
    // tone word occurs.
    if (tally.formal > tally.informal)
        hints.tone = Tone::Formal;
    else if (tally.informal > tally.formal)
        hints.tone = Tone::Informal;
    return hints;
}

} // namespace quorvel::server::offline
