#pragma once

#include <string_view>

namespace quorvel::server::offline {

enum class Tone { Unchanged, Formal, Informal };

// What the user's extra instructions ask for, as far as an offline engine can act on it:
// - length: "short", "brief", "concise" (or, after a poor answer, "too long", "wordy") drop filler words and wordy
//   phrases and leave out closing lines;
// - tone: "formal", "polite" or a formal reader ("my boss", "a client", "the professor") expands contractions and
//   replaces slang; "casual", "friendly" or a close reader ("a friend", "mom") forms contractions.
// "too formal", "less formal" and "not formal" turn a tone word round. Other words leave the rewrite unchanged.
struct ContextHints {
    bool concise{ false };
    Tone tone{ Tone::Unchanged };

    bool any() const { return concise || tone != Tone::Unchanged; }
};

ContextHints read_context_hints(std::string_view additional_context, std::string_view not_helpful_context);

} // namespace quorvel::server::offline
