#pragma once

#include "engine/offline/phrasebook.h"

#include <span>

namespace quorvel::server::offline {

// The raw phrase tables; phrasebook.cpp groups them into the sets each style uses.
std::span<PhraseEntry const> slang_entries();
std::span<PhraseEntry const> contraction_expansion_entries();
std::span<PhraseEntry const> contraction_forming_entries();
std::span<PhraseEntry const> professional_entries();
std::span<PhraseEntry const> casual_entries();
std::span<PhraseEntry const> aggressive_entries();
std::span<PhraseEntry const> neutral_entries();
std::span<PhraseEntry const> funny_entries();
std::span<PhraseEntry const> crazy_entries();
std::span<PhraseEntry const> business_entries();
std::span<PhraseEntry const> exaggerated_entries();
std::span<PhraseEntry const> concise_entries();

} // namespace quorvel::server::offline
