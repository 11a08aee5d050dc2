/*
 * Measures how a message is written and puts the result into one sentence. measure_style passes
 * once over the tokens and only counts; describe_style works from those counts alone and never
 * sees the text. Its clauses are appended in a fixed order, each bringing its own leading comma,
 * and the full stop comes last. Words are folded before the lexicon and contraction checks, while
 * the capital checks need the original spelling.
 */
#include "engine/offline/style_traits.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvel::server::offline {

namespace {

// Sorted, for binary search.
constexpr auto informal_lexicon = std::to_array<std::string_view>({ "asap", "awesome", "bro", "btw", "cool", "coz",
    "cuz", "dude", "dunno", "gimme", "gonna", "gotta", "guys", "haha", "hey", "idk", "imo", "kinda", "lemme", "lmao",
    "lol", "nah", "nope", "ok", "okay", "omg", "pls", "plz", "sorta", "stuff", "super", "tbh", "tho", "thx", "totally",
    "u", "ur", "wanna", "y'all", "ya", "yeah", "yep", "yo", "yup" });
// Binary search misses words in an unsorted list, so a new word in the wrong place stops the build
// instead.
static_assert(std::is_sorted(informal_lexicon.begin(), informal_lexicon.end()));

constexpr std::array<std::string_view, 7> contraction_endings{ "n't", "'re", "'ve", "'ll", "'d", "'m", "'s" };
constexpr auto pronoun_is = std::to_array<std::string_view>(
    { "he's", "here's", "how's", "it's", "let's", "she's", "that's", "there's", "what's", "where's", "who's" });

bool is_contraction(std::string const& folded)
{
    // "'s" is mostly possessive ("Anna's"); only count it after words where it can only mean "is" or "us".
    if (folded.ends_with("'s"))
        return std::find(pronoun_is.begin(), pronoun_is.end(), folded) != pronoun_is.end();
    // The size test keeps a bare ending such as "'ll" from counting as a contraction.
    return std::any_of(contraction_endings.begin(), contraction_endings.end(),
        [&](std::string_view ending) { return folded.size() > ending.size() && folded.ends_with(ending); });
}

// Needs four capitals, so "USA" passes as an ordinary abbreviation while "STOP" counts. Digits and
// non-ASCII bytes are ignored.
bool is_shouted(std::string_view word)
{
    std::size_t letters = 0;
    for (char const c : word) {
        if (c >= 'a' && c <= 'z')
            return false;
        letters += (c >= 'A' && c <= 'Z') ? 1 : 0;
    }
    return letters >= 4;
}

bool is_emoji(std::string_view text)
{
    char32_t cp = 0;
    // The one sequence must cover the whole text, so a symbol built from several code points is
    // not counted.
    if (text.empty() || utf8_sequence(text, 0, cp) != text.size())
        return false;
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF);
}

// Rounds to the nearest whole: 1 of 8 gives (100 + 4) / 8 = 13%. The whole must not be zero, which
// describe_style ensures by returning early when there are no words.
std::string percent(std::size_t part, std::size_t whole)
{
    return std::to_string((part * 100 + whole / 2) / whole) + "%";
}

} // namespace

StyleTraits measure_style(std::vector<Token> const& tokens)
{
    StyleTraits traits;
    for (auto const& token : tokens) {
        if (token.sentence_start)
            ++traits.sentences;
        switch (token.kind) {
        case TokenKind::Word: {
            ++traits.words;
            std::string const folded = fold_word(token.text);
            // A word counts as slang or as a contraction, not both, so their sum cannot exceed the
            // number of words.
            if (std::binary_search(informal_lexicon.begin(), informal_lexicon.end(), folded))
                ++traits.informal_words;
            else if (is_contraction(folded))
                ++traits.contractions;
            if (is_shouted(token.text))
                ++traits.shouted_words;
            if (token.sentence_start && token.text[0] >= 'a' && token.text[0] <= 'z')
                ++traits.lower_case_starts;
            break;
        }
        case TokenKind::Number:
            ++traits.words;
            break;
        case TokenKind::Terminal:
            traits.exclamation_marks += static_cast<std::size_t>(std::count(token.text.begin(), token.text.end(), '!'));
            traits.question_marks += static_cast<std::size_t>(std::count(token.text.begin(), token.text.end(), '?'));
            // Tested before the length, because a single "…" takes three bytes and would otherwise
            // look like repeated marks.
            if (token.text.find("..") != std::string_view::npos
                || token.text.find("\xE2\x80\xA6") != std::string_view::npos)
                ++traits.ellipses;
            else if (token.text.size() > 1)
                traits.repeated_marks = true;
            break;
        case TokenKind::Symbol:
            traits.emoji += is_emoji(token.text) ? 1 : 0;
            break;
        case TokenKind::Space:
        case TokenKind::Punct:
        case TokenKind::Url:
        case TokenKind::Email:
            break;
        }
    }
    return traits;
}

std::string describe_style(StyleTraits const& traits)
{
    if (traits.words == 0)
        return traits.emoji > 0 ? "No words to measure: the message is only emoji or symbols."
                                : "No text to measure: the message is empty.";

    // Words without a marked sentence start still count as one sentence, which also avoids
    // dividing by zero.
    std::size_t const sentences = std::max<std::size_t>(traits.sentences, 1);
    // Rounded average: 25 words in 2 sentences give (25 + 1) / 2 = 13, which is medium-length.
    std::size_t const average = (traits.words + sentences / 2) / sentences;
    std::string_view const length = average <= 8 ? "short" : average <= 17 ? "medium-length" : "long";
    std::string text;
    if (sentences == 1) {
        text = std::string("One ").append(length).append(" sentence (").append(std::to_string(traits.words));
        text += traits.words == 1 ? " word)" : " words)";
    } else {
        text = std::string(length).append(" sentences (avg ").append(std::to_string(average)).append(" words)");
        // Relies on the length words starting with a lower-case ASCII letter.
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }

    // Below a tenth is mostly formal: 2 of 30 gives 20 < 30 and is shown as 7%.
    std::size_t const informal = traits.informal_words + traits.contractions;
    if (informal == 0)
        text += ", formal (no slang or contractions)";
    else if (informal * 10 < traits.words)
        text += ", mostly formal (" + percent(informal, traits.words) + " slang or contractions)";
    else
        text += ", informal (" + percent(informal, traits.words) + " slang or contractions)";
    text += traits.contractions > 0 ? ", uses contractions" : ", no contractions";

    if (traits.repeated_marks || traits.exclamation_marks * 2 >= sentences + 1)
        text += ", frequent exclamation marks";
    else if (traits.exclamation_marks > 0)
        text += ", occasional exclamation marks";
    if (traits.question_marks > 0)
        text += traits.question_marks == 1 ? ", asks a question" : ", asks questions";
    if (traits.ellipses > 0)
        text += ", uses ellipses";
    if (traits.emoji > 0)
        text += ", uses emoji";
    if (traits.shouted_words > 0)
        text += ", writes some words in capitals";
    // Needs more than half: 2 of 3 sentences qualify, 1 of 2 does not.
    if (traits.lower_case_starts * 2 > sentences)
        text += ", starts sentences in lower case";
    text += ".";
    return text;
}

} // namespace quorvel::server::offline
