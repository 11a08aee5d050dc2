#include "engine/offline/phrasebook.h"

#include "engine/offline/phrasebook_tables.h"

#include <algorithm>

namespace quorvel::server::offline {

namespace {

// Without a space, find returns npos and the whole phrase is its own first word. The view points
// into the phrase, so that text must stay alive.
std::string_view first_word(std::string_view phrase)
{
    return phrase.substr(0, phrase.find(' '));
}

// Counts spaces, so the words of a phrase must be separated by single spaces for the longest-first
// order to be right.
std::size_t word_count(std::string_view phrase)
{
    return 1 + static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' '));
}

} // namespace

// The table keeps pointers to the entries and does not copy them, so their storage must outlive
// it.
PhraseTable::PhraseTable(std::span<PhraseEntry const> entries)
{
    std::vector<PhraseEntry const*> sorted;
    sorted.reserve(entries.size());
    for (auto const& entry : entries)
        sorted.push_back(&entry);
    // Longer phrases come first among those that share a first word, so a three-word phrase
    // starting with "in" is offered before "in" alone. The stable sort leaves phrases of equal
    // length in the order they were listed.
    std::stable_sort(sorted.begin(), sorted.end(), [](PhraseEntry const* a, PhraseEntry const* b) {
        auto const a_first = first_word(a->from);
        auto const b_first = first_word(b->from);
        if (a_first != b_first)
            return a_first < b_first;
        return word_count(a->from) > word_count(b->from);
    });
    m_entries = std::move(sorted);
    // Runs parallel to m_entries, index for index; starting_with relies on that to turn a position
    // here into one there.
    m_first_words.reserve(m_entries.size());
    for (auto const* entry : m_entries)
        m_first_words.push_back(first_word(entry->from));
}

// Matching is exact, so the word must be folded the same way as the phrases in the table. An
// unknown word gives an empty span.
std::span<PhraseEntry const* const> PhraseTable::starting_with(std::string_view folded_word) const
{
    auto const [low, high] = std::equal_range(m_first_words.begin(), m_first_words.end(), folded_word);
    auto const offset = static_cast<std::size_t>(low - m_first_words.begin());
    return { m_entries.data() + offset, static_cast<std::size_t>(high - low) };
}

namespace {

PhraseTable const& slang_table()
{
    static PhraseTable const table(slang_entries());
    return table;
}

PhraseTable const& professional_table()
{
    static PhraseTable const table(professional_entries());
    return table;
}

} // namespace

// Returns the same object on each call. Callers may compare its address, as the engine does when
// it takes a contraction table out of a style.
PhraseTable const& contraction_expansion_table()
{
    static PhraseTable const table(contraction_expansion_entries());
    return table;
}

PhraseTable const& contraction_forming_table()
{
    static PhraseTable const table(contraction_forming_entries());
    return table;
}

PhraseSet const& style_phrases(Style style)
{
    static PhraseSet const professional{ "reads as professional", "removed",
        { &professional_table(), &slang_table(), &contraction_expansion_table() } };
    // The tables are static as well because the sets store their addresses, and each is declared
    // ahead of the set that uses it.
    static PhraseTable const casual_table(casual_entries());
    static PhraseSet const casual{ "sounds more relaxed", "removed", { &casual_table, &contraction_forming_table() } };
    static PhraseTable const aggressive_table(aggressive_entries());
    static PhraseSet const aggressive{ "is blunter", "dropped so the point lands directly", { &aggressive_table } };
    static PhraseTable const neutral_table(neutral_entries());
    static PhraseSet const neutral{ "is plainer", "dropped for an even tone", { &neutral_table, &slang_table() } };
    static PhraseTable const funny_table(funny_entries());
    static PhraseSet const funny{ "is more playful", "removed", { &funny_table } };
    static PhraseTable const crazy_table(crazy_entries());
    static PhraseSet const crazy{ "goes wildly over the top", "removed", { &crazy_table } };
    static PhraseTable const business_table(business_entries());
    static PhraseSet const business{ "suits business writing", "removed",
        { &business_table, &slang_table(), &contraction_expansion_table() } };
    static PhraseTable const exaggerated_table(exaggerated_entries());
    static PhraseSet const exaggerated{ "amplifies it", "removed", { &exaggerated_table } };

    switch (style) {
    case Style::Professional:
        return professional;
    case Style::Casual:
        return casual;
    case Style::Aggressive:
        return aggressive;
    case Style::Neutral:
        return neutral;
    case Style::Funny:
        return funny;
    case Style::Crazy:
        return crazy;
    case Style::Business:
        return business;
    case Style::Exaggerated:
        return exaggerated;
    }
    // Reached only by a value outside the listed styles. Leaving out a default case lets compilers
    // warn when a new style is not handled above.
    return neutral;
}

PhraseSet const& concise_phrases()
{
    static PhraseTable const table(concise_entries());
    static PhraseSet const set{ "is shorter", "dropped to keep it short", { &table } };
    return set;
}

PhraseSet const& formal_phrases()
{
    static PhraseSet const set{ "suits a formal reader", "removed",
        { &professional_table(), &slang_table(), &contraction_expansion_table() } };
    return set;
}

// Brings in contractions alone, not the casual style's own phrases, so a relaxed tone can be added
// to another style without replacing its vocabulary.
PhraseSet const& informal_phrases()
{
    static PhraseSet const set{ "suits a relaxed reader", "removed", { &contraction_forming_table() } };
    return set;
}

// Alternatives are separated by "|" and the variant wraps around. For "a|b|c" and variant 4, the
// count is 3 and the index 1, so start moves to 2 and "b" is returned. An entry with one wording
// gives that wording for any variant, so a retry can produce the same text again.
std::string_view phrase_variant(std::string_view alternatives, int variant)
{
    auto const count = 1 + std::count(alternatives.begin(), alternatives.end(), '|');
    auto index = variant % count;
    std::size_t start = 0;
    while (index-- > 0)
        start = alternatives.find('|', start) + 1;
    return alternatives.substr(start, alternatives.find('|', start) - start);
}

} // namespace quorvel::server::offline
