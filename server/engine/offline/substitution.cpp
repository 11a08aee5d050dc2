/*
 * Rewrites words and phrases in a tokenized message and writes one explanation for each distinct
 * wording it changed. The walk goes left to right over the tokens; at a word it tries the phrase
 * sets, and a match moves the walk past its last word, so changes never overlap and are stored in
 * text order. Matching and quoting read the untouched tokens and message, while edits go into a
 * parallel list of pieces with the same indexes. Articles and explanations wait until the walk is
 * over, because they depend on the final neighbours.
 */
#include "engine/offline/substitution.h"

#include "engine/offline/word_case.h"

#include <algorithm>
#include <optional>

namespace quorvel::server::offline {

namespace {

constexpr std::string_view open_quote = "\xE2\x80\x9C";
constexpr std::string_view close_quote = "\xE2\x80\x9D";

bool is_inline_space(Token const& token)
{
    return token.kind == TokenKind::Space && !has_newline(token);
}

// Folding never makes a word longer (’ shrinks from three bytes to one), so a word shorter than
// the key is refused before a string is built.
bool folded_equals(std::string_view word, std::string_view key)
{
    // Keys are short; folding the word is cheaper than it looks and keeps the ’ handling in one place.
    return word.size() >= key.size() && fold_word(word) == key;
}

// Where the phrase starting at token `first` ends (one past its last word), if its words follow each other there.
std::optional<std::size_t> match_phrase(std::vector<Token> const& tokens, std::size_t first, std::string_view phrase)
{
    // The first word is not compared here, since the caller looked the entry up by it. Each round
    // needs one inline space token and one matching word, so a three-word phrase at token 4 goes
    // 4, 6, 8 and returns 9. A line break or comma between the words stops the match.
    std::size_t index = first;
    std::size_t space = phrase.find(' ');
    while (space != std::string_view::npos) {
        phrase.remove_prefix(space + 1);
        space = phrase.find(' ');
        std::string_view const word = phrase.substr(0, space);
        if (index + 2 >= tokens.size() || !is_inline_space(tokens[index + 1])
            || tokens[index + 2].kind != TokenKind::Word || !folded_equals(tokens[index + 2].text, word))
            return std::nullopt;
        index += 2;
    }
    return index + 1;
}

// A letter of an abbreviation such as "U.S." or "i.e." is not a word of its own.
bool is_abbreviation_letter(std::vector<Token> const& tokens, std::size_t index)
{
    // In "U.S." the "U" is caught by the stop and word after it, the "S" by the stop and word
    // before it. A stop followed by a space does not count.
    auto is_stop = [&](std::size_t i) { return i < tokens.size() && tokens[i].text == "."; };
    bool const stop_then_word
        = is_stop(index + 1) && index + 2 < tokens.size() && tokens[index + 2].kind == TokenKind::Word;
    bool const word_then_stop = index >= 2 && is_stop(index - 1) && tokens[index - 2].kind == TokenKind::Word;
    return stop_then_word || word_then_stop;
}

bool word_follows(std::vector<Token> const& tokens, std::size_t end)
{
    return end + 1 < tokens.size() && is_inline_space(tokens[end]) && tokens[end + 1].kind == TokenKind::Word;
}

bool comma_then_word_follows(std::vector<Token> const& tokens, std::size_t end)
{
    return end < tokens.size() && tokens[end].text == "," && word_follows(tokens, end + 1);
}

// Keeps views and references to the message, the tokens and the phrase sets, so all of them must
// outlive it. Call `rewrite_at` with rising positions, then `release` once at the end.
class Rewriter {
public:
    Rewriter(std::string_view message, std::vector<Token> const& tokens, SubstitutionOptions const& options)
        : m_message(message)
        , m_tokens(tokens)
        , m_options(options)
    {
        // Piece i stands for token i from here on. Edits may empty a piece but must not erase or
        // insert one, or the shared indexes break.
        m_result.pieces.reserve(tokens.size());
        for (auto const& token : tokens)
            m_result.pieces.push_back(
                Piece{ token.kind, std::string(token.text), token.sentence_start, token.boundary });
    }

    // Tries every entry that could start at `first`; returns where matching should go on.
    std::size_t rewrite_at(std::size_t first, std::span<PhraseSet const* const> sets)
    {
        // The first entry that matches and applies wins, in the order of sets, tables and then
        // entries. The result is past `first` on each path, which keeps the caller's loop moving.
        std::string const folded = fold_word(m_tokens[first].text);
        for (auto const* set : sets) {
            for (auto const* table : set->tables) {
                for (auto const* entry : table->starting_with(folded)) {
                    auto const end = match_phrase(m_tokens, first, entry->from);
                    if (!end || !applies(*entry, first, *end))
                        continue;
                    // A Keep entry changes nothing but still uses up its words, which shields them
                    // from entries tried later.
                    if ((entry->flags & Keep) != 0)
                        return *end;
                    // An entry that would give back the same text does not count as a match, so
                    // the search goes on.
                    if (replace(*entry, *set, first, *end))
                        return *end;
                }
            }
        }
        return first + 1;
    }

    // Articles are settled once every word around them is final, then each change is explained.
    Substitution release()
    {
        // A removal is checked against the next surviving word, a replacement against its own
        // text. When the article changes too, it joins the explanation: dropping "really" from "a
        // really old car" quotes "a really" and reports "an".
        for (auto const& change : m_changes) {
            std::string previous_word = source(change.first, change.end);
            std::string improved = change.replacement;
            std::string_view const following
                = change.replacement.empty() ? next_word(change.end) : std::string_view(change.replacement);
            std::size_t article_index = 0;
            if (auto const article = fix_article(change.first, following, article_index)) {
                previous_word = source(article_index, change.end);
                improved = change.replacement.empty() ? *article : *article + " " + change.replacement;
            }
            record(previous_word, improved, change.why, *change.set);
        }
        // Moves the result out, so a second call would find it emptied.
        return std::move(m_result);
    }

private:
    bool applies(PhraseEntry const& entry, std::size_t first, std::size_t end) const
    {
        if (is_abbreviation_letter(m_tokens, first) || is_abbreviation_letter(m_tokens, end - 1))
            return false;
        if ((entry.flags & SentenceStart) != 0 && !m_tokens[first].sentence_start)
            return false;
        if ((entry.flags & BeforeWord) != 0 && !word_follows(m_tokens, end))
            return false;
        // Removing a word is only safe where the sentence carries on after it ("Really?" keeps its word).
        if (entry.to.empty() && (entry.flags & (Anywhere | Keep)) == 0)
            return word_follows(m_tokens, end) || comma_then_word_follows(m_tokens, end);
        return true;
    }

    std::string source(std::size_t first, std::size_t end) const
    {
        // Cuts from the message itself, so the quote keeps the user's spacing and case even after
        // pieces were edited. The range must hold at least one token.
        return std::string(m_message.substr(m_tokens[first].begin, m_tokens[end - 1].end - m_tokens[first].begin));
    }

    bool replace(PhraseEntry const& entry, PhraseSet const& set, std::size_t first, std::size_t end)
    {
        std::string const original = source(first, end);
        std::string replacement = std::string(phrase_variant(entry.to, m_options.variant));
        if (m_options.typographic_apostrophe)
            replacement = with_typographic_apostrophes(replacement);
        // The replacement takes over the letter case of the phrase as the user wrote it. For an
        // entry marked Acronym, capitals are its normal spelling and not shouting, so the new
        // words go to lower case.
        LetterCase letter_case = letter_case_of(original);
        if ((entry.flags & Acronym) != 0 && letter_case == LetterCase::AllCaps)
            letter_case = LetterCase::Lower;
        replacement = apply_case(letter_case, replacement);
        // Compared before a piece is touched, so a refused replacement leaves no trace.
        if (replacement == original)
            return false;

        auto& pieces = m_result.pieces;
        // Clears the spaces inside the phrase as well; the new text then sits whole in the first
        // piece.
        for (std::size_t i = first; i < end; ++i) {
            pieces[i].text.clear();
        }
        pieces[first].text = replacement;
        if (replacement.empty())
            close_gap(first, end, entry.flags);
        // A removed phrase has no letter left to carry its capital, so the flag passes it on.
        if (replacement.empty() && m_tokens[first].sentence_start && letter_case != LetterCase::Lower)
            pieces[first].capitalise_next = true;
        pieces[first].imperative = (entry.flags & Imperative) != 0;

        m_changes.push_back(Change{ first, end, std::move(replacement), entry.why, &set });
        return true;
    }

    static std::string with_typographic_apostrophes(std::string_view text)
    {
        std::string result;
        for (char const c : text) {
            if (c == '\'')
                result += "\xE2\x80\x99";
            else
                result += c;
        }
        return result;
    }

    std::string_view next_word(std::size_t end) const
    {
        // Skips words that were removed as well. A line break or a mark such as a comma ends the
        // search with an empty view, and the article is then left alone.
        for (std::size_t i = end; i < m_tokens.size(); ++i) {
            if (m_result.pieces[i].text.empty() || is_inline_space(m_tokens[i]))
                continue;
            return m_tokens[i].kind == TokenKind::Word ? std::string_view(m_result.pieces[i].text) : std::string_view();
        }
        return {};
    }

    // Removing words leaves one space between the neighbours and takes a comma that belonged to them along.
    void close_gap(std::size_t first, std::size_t end, unsigned flags)
    {
        auto& pieces = m_result.pieces;
        // The space before the phrase stays and the one after it goes, so the neighbours end up
        // one space apart.
        if (word_follows(m_tokens, end)) {
            pieces[end].text.clear();
            return;
        }
        if (comma_then_word_follows(m_tokens, end)) {
            bool const comma_before
                = first >= 2 && is_inline_space(m_tokens[first - 1]) && m_tokens[first - 2].text == ",";
            if (comma_before) {
                // "Do it, if possible, today." → "Do it today."
                pieces[first - 2].text.clear();
                pieces[first - 1].text.clear();
                pieces[end].text.clear();
            } else {
                // With no comma in front, the comma after the phrase and its space go: "Honestly,
                // it works" becomes "it works".
                pieces[end].text.clear();
                pieces[end + 1].text.clear();
            }
            return;
        }
        if ((flags & Anywhere) == 0 || first == 0 || !is_inline_space(m_tokens[first - 1]))
            return;
        // Nothing follows to be joined, so the space before goes, with a comma in front of it:
        // "Send it, please." becomes "Send it."
        pieces[first - 1].text.clear();
        if (first >= 2 && m_tokens[first - 2].text == ",")
            pieces[first - 2].text.clear();
    }

    // Keeps "a"/"an" agreeing with the word that now follows it; returns the new article when it changed.
    std::optional<std::string> fix_article(std::size_t first, std::string_view following, std::size_t& article_index)
    {
        auto const& pieces = m_result.pieces;
        std::size_t index = first;
        bool spaced = false;
        // Steps back over emptied pieces and inline spaces to the last surviving word. One space
        // must have survived on the way, or the word is not a separate one.
        while (index > 0 && (pieces[index - 1].text.empty() || is_inline_space(m_tokens[index - 1]))) {
            spaced = spaced || !pieces[index - 1].text.empty();
            --index;
        }
        if (index == 0 || !spaced || following.empty() || m_tokens[index - 1].kind != TokenKind::Word)
            return std::nullopt;
        // Reads the piece and not the token, because that word may itself have been replaced.
        std::string const current = fold_word(pieces[index - 1].text);
        if (current != "a" && current != "an")
            return std::nullopt;
        std::string_view const wanted = indefinite_article_for(following);
        if (wanted == current)
            return std::nullopt;
        article_index = index - 1;
        std::string article = apply_case(letter_case_of(pieces[article_index].text), wanted);
        m_result.pieces[article_index].text = article;
        return article;
    }

    void record(
        std::string const& previous_word, std::string const& improved, std::string_view why, PhraseSet const& set)
    {
        auto& words = m_result.words;
        // Compared with exact case, so "asap" and "ASAP" get a line each, while a repeated wording
        // keeps its first explanation. The text is still changed at each place.
        bool const seen = std::any_of(words.begin(), words.end(),
            [&](WordImprovement const& word) { return word.previous_word == previous_word; });
        if (seen)
            return;
        std::string line;
        line.append(open_quote).append(previous_word).append(close_quote).append(" ").append(why).append("; ");
        if (improved.empty())
            line.append(set.removal);
        else
            line.append(open_quote).append(improved).append(close_quote).append(" ").append(set.outcome);
        line.append(".");
        words.push_back(WordImprovement{ previous_word, std::move(line) });
    }

    // One edit over the tokens [first, end). An empty `replacement` means the phrase was removed;
    // `set` is borrowed from the caller.
    struct Change {
        std::size_t first{ 0 };
        std::size_t end{ 0 };
        std::string replacement;
        std::string_view why;
        PhraseSet const* set{ nullptr };
    };

    std::string_view m_message;
    std::vector<Token> const& m_tokens;
    SubstitutionOptions m_options;
    std::vector<Change> m_changes;
    Substitution m_result;
};

} // namespace

Substitution substitute(std::string_view message, std::vector<Token> const& tokens,
    std::span<PhraseSet const* const> sets, SubstitutionOptions const& options)
{
    Rewriter rewriter(message, tokens, options);
    std::size_t index = 0;
    while (index < tokens.size()) {
        // Only Word tokens can start or continue a phrase, so addresses and numbers pass through
        // unchanged.
        if (tokens[index].kind == TokenKind::Word)
            index = rewriter.rewrite_at(index, sets);
        else
            ++index;
    }
    return rewriter.release();
}

std::string join_pieces(std::vector<Piece> const& pieces)
{
    // Adds up the sizes first so that the text is allocated once.
    std::size_t size = 0;
    for (auto const& piece : pieces)
        size += piece.text.size();
    std::string text;
    text.reserve(size);
    for (auto const& piece : pieces)
        text += piece.text;
    return text;
}

} // namespace quorvel::server::offline
