/*
 * Carries the letter case of an original word over to its replacement, and picks "a" or "an" from
 * spelling. letter_case_of produces the value that apply_case consumes; the other two functions
 * work on their own. Only ASCII letters count as letters here, so the bytes of an accented UTF-8
 * character are neither upper nor lower case and pass through unchanged.
 */
#include "engine/offline/word_case.h"

#include <algorithm>
#include <array>

namespace quorvel::server::offline {

namespace {

bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}
char to_upper(char c)
{
    return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
char to_lower(char c)
{
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

LetterCase letter_case_of(std::string_view text)
{
    std::size_t upper = 0;
    std::size_t lower = 0;
    for (char const c : text) {
        upper += is_upper(c) ? 1 : 0;
        lower += is_lower(c) ? 1 : 0;
    }
    // "U.S." has two capitals and no small letters, so it is AllCaps; "iPhone" has small letters
    // and is judged by its first letter, which gives Lower.
    if (upper >= 2 && lower == 0)
        return LetterCase::AllCaps;
    // Skips leading quotes, brackets and digits. Text without letters ends as Lower, which
    // apply_case leaves alone.
    auto const first = std::find_if(text.begin(), text.end(), [](char c) { return is_upper(c) || is_lower(c); });
    return first != text.end() && is_upper(*first) ? LetterCase::Capitalised : LetterCase::Lower;
}

std::string apply_case(LetterCase letter_case, std::string_view replacement)
{
    std::string result(replacement);
    switch (letter_case) {
    case LetterCase::Lower:
        break;
    case LetterCase::Capitalised: {
        auto const first
            = std::find_if(result.begin(), result.end(), [](char c) { return is_upper(c) || is_lower(c); });
        if (first != result.end())
            *first = to_upper(*first);
        break;
    }
    case LetterCase::AllCaps:
        std::transform(result.begin(), result.end(), result.begin(), to_upper);
        break;
    }
    return result;
}

void capitalise_word(std::string& word)
{
    // Looks at the first byte only, so a word that opens with a digit or quote stays as it is. The
    // empty check must come first, since word[0] and begin() + 1 need a character.
    if (word.empty() || !is_lower(word[0]))
        return;
    if (std::any_of(word.begin() + 1, word.end(), is_upper))
        return;
    word[0] = to_upper(word[0]);
}

std::string_view indefinite_article_for(std::string_view next_word)
{
    if (next_word.empty())
        return "a";
    char const first = to_lower(next_word[0]);
    // Only next_word is lowered, so prefixes must be given in lower case.
    auto starts_with = [&](std::string_view prefix) {
        if (next_word.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (to_lower(next_word[i]) != prefix[i])
                return false;
        }
        return true;
    };
    // Vowel letters that sound like a consonant: "a universe", "a one-off", "a user".
    static constexpr std::array<std::string_view, 6> consonant_sounds{ "uni", "use", "usu", "uti", "one", "eu" };
    // Must run before the vowel test: "User" matches "use" and gets "a", while "umbrella" matches
    // nothing here and gets "an" from its first letter.
    if (std::any_of(consonant_sounds.begin(), consonant_sounds.end(), starts_with))
        return "a";
    if (starts_with("hour") || starts_with("honest") || starts_with("honour") || starts_with("honor"))
        return "an";
    return (first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u') ? "an" : "a";
}

} // namespace quorvel::server::offline
