#pragma once

#include <string>
#include <string_view>

namespace quorvel::server::offline {

enum class LetterCase { Lower, Capitalised, AllCaps };

// ALL CAPS needs two letters or more, so "I" and "A" read as capitalised.
LetterCase letter_case_of(std::string_view text);

// Gives the replacement the case the user wrote the original in; lower-case originals keep the replacement's own
// spelling, so "i" becomes "I" and "hey" becomes "hello".
std::string apply_case(LetterCase letter_case, std::string_view replacement);

// Upper-cases the first letter unless the word has capitals inside ("iPhone", "eBay").
void capitalise_word(std::string& word);

// "a" or "an" for the word that follows, by its sound as far as spelling shows it.
std::string_view indefinite_article_for(std::string_view next_word);

} // namespace quorvel::server::offline
