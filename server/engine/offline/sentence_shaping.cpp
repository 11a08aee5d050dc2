/*
 * Gives a rewritten message its sentence-level finish by editing the pieces in place. rules_for
 * turns the style, variant and hints into a set of rules, and one forward pass then applies them,
 * carrying a pending capital and a pending order from piece to piece. A last step finds the final
 * visible piece and adds a missing mark or a closing line. It has to run after substitution,
 * because it reads the flags that the pieces carry from there.
 */
#include "engine/offline/sentence_shaping.h"

#include "engine/offline/word_case.h"

#include <array>
#include <string_view>

namespace quorvel::server::offline {

namespace {

struct ShapingRules {
    bool capitalise_starts{ false };
    bool tidy_marks{ false }; // "!!!" → "!", "?!" → "?", "..." that ends a sentence → "."
    bool calm_exclamations{ false }; // "!" → "."
    bool loud_marks{ false }; // "!" → "!!!", "?" → "?!"
    std::string_view stop_becomes{}; // what a sentence-ending "." turns into; empty keeps it
    std::string_view final_mark{}; // added when the text ends without one; empty adds nothing
    std::string_view order_mark{}; // ends a question that became an order
    bool closing_line{ false };
};

// Odd variants choose the stronger marks: an aggressive order ends in "." for variants 0 and 2 and
// in "!" for 1 and 3.
ShapingRules rules_for(ShapingOptions const& options)
{
    bool const odd = options.variant % 2 == 1;
    ShapingRules rules;
    switch (options.style) {
    case Style::Professional:
    case Style::Business:
        rules = { .capitalise_starts = true, .tidy_marks = true, .final_mark = "." };
        break;
    case Style::Neutral:
        rules = { .capitalise_starts = true, .tidy_marks = true, .calm_exclamations = true, .final_mark = "." };
        break;
    case Style::Aggressive:
        rules = { .capitalise_starts = true,
            .tidy_marks = true,
            .stop_becomes = odd ? "!" : "",
            .final_mark = odd ? "!" : ".",
            .order_mark = odd ? "!" : "." };
        break;
    case Style::Exaggerated:
        rules = { .capitalise_starts = true, .stop_becomes = odd ? "!!" : "!", .final_mark = odd ? "!!" : "!" };
        break;
    case Style::Crazy:
        rules = { .capitalise_starts = true,
            .loud_marks = true,
            .stop_becomes = odd ? "!!!" : "!!",
            .final_mark = odd ? "!!!" : "!!" };
        break;
    case Style::Funny:
        rules = { .closing_line = true };
        break;
    case Style::Casual:
        break;
    }
    // The hints come after the switch because each style assigns the whole struct and would wipe
    // out anything set earlier.
    rules.tidy_marks = rules.tidy_marks || options.formal;
    rules.closing_line = rules.closing_line && !options.concise;
    return rules;
}

bool is_ellipsis(std::string_view marks)
{
    return marks.find("\xE2\x80\xA6") != std::string_view::npos || marks.find("..") != std::string_view::npos;
}

// The order of the tests sets the precedence when several rules apply. Marks that no rule covers
// come back unchanged.
std::string reshape_marks(std::string_view marks, ShapingRules const& rules, bool order)
{
    bool const question = marks.find('?') != std::string_view::npos;
    bool const exclamation = marks.find('!') != std::string_view::npos;
    if (is_ellipsis(marks) && !question && !exclamation)
        return std::string(!rules.stop_becomes.empty() ? rules.stop_becomes : rules.tidy_marks ? "." : marks);
    // Must precede tidying, which would keep the question mark: "?!" after a dropped "could you"
    // becomes the order mark.
    if (order && question && !rules.order_mark.empty())
        return std::string(rules.order_mark);
    // Neutral also tidies, so this has to come first: "!!" becomes "." here but would become "!"
    // below.
    if (rules.calm_exclamations && exclamation)
        return question ? "?" : ".";
    if (rules.tidy_marks && (question || exclamation))
        return question ? "?" : "!";
    if (rules.loud_marks && (question || exclamation))
        return question ? "?!" : "!!!";
    if (marks == "." && !rules.stop_becomes.empty())
        return std::string(rules.stop_becomes);
    return std::string(marks);
}

constexpr std::array<std::string_view, 4> closing_lines{
    "(No keyboards were harmed in the writing of this message.)",
    "(Written with 100% free-range enthusiasm.)",
    "(This message will self-destruct in five seconds. Just kidding.)",
    "(Powered by coffee and questionable puns.)",
};

} // namespace

void shape_sentences(std::vector<Piece>& pieces, ShapingOptions const& options)
{
    ShapingRules const rules = rules_for(options);
    bool capital_pending = false;
    bool order = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        // Flags are collected before empty pieces are skipped, so a piece whose text was removed
        // still passes on its capital or its order.
        capital_pending = capital_pending || piece.capitalise_next || (piece.sentence_start && rules.capitalise_starts);
        order = order || piece.imperative;
        if (piece.text.empty())
            continue;
        switch (piece.kind) {
        case TokenKind::Word:
            if (capital_pending)
                capitalise_word(piece.text);
            capital_pending = false;
            break;
        case TokenKind::Number:
        case TokenKind::Url:
        case TokenKind::Email:
            // A number or address uses up the capital, so in "3 people came" the word "people"
            // stays in lower case.
            capital_pending = false;
            break;
        case TokenKind::Terminal:
            if (piece.boundary) {
                piece.text = reshape_marks(piece.text, rules, order);
                order = false;
                capital_pending = false;
            }
            break;
        case TokenKind::Space:
        case TokenKind::Punct:
        case TokenKind::Symbol:
            break;
        }
    }

    // The size of the list means that nothing visible was found.
    std::size_t last = pieces.size();
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (!pieces[i].text.empty() && pieces[i].kind != TokenKind::Space) {
            last = i;
            break;
        }
    }
    if (last == pieces.size())
        return;
    // Addresses are left out, so no mark is glued to the end of a link.
    bool const ends_in_word = pieces[last].kind == TokenKind::Word || pieces[last].kind == TokenKind::Number;
    if (ends_in_word)
        pieces[last].text += order && !rules.order_mark.empty() ? rules.order_mark : rules.final_mark;
    if (rules.closing_line) {
        // With seed 6 and variant 1 the index is 7 % 4 = 3, the last line; the next variant wraps
        // round to the first.
        auto const index = (options.seed + static_cast<std::uint64_t>(options.variant)) % closing_lines.size();
        pieces[last].text.append(" ").append(closing_lines[index]);
    }
}

} // namespace quorvel::server::offline
