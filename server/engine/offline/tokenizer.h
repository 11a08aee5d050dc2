#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::server::offline {

enum class TokenKind {
    Word, // letters, with inner apostrophes and hyphens ("don't", "well-known", "café")
    Number, // digits with inner separators and a letter suffix ("1,000", "3.5", "10am", "1st")
    Space, // a run of whitespace, newlines included
    Terminal, // a run of sentence-ending marks: . ! ? …
    Punct, // any other punctuation mark, one code point
    Url,
    Email,
    Symbol, // any other code point (emoji, math signs) or a byte that is not valid UTF-8
};

// One token, holding the exact bytes [begin, end) of the input so rewrites never disturb what they do not change.
struct Token {
    TokenKind kind{ TokenKind::Symbol };
    std::size_t begin{ 0 };
    std::size_t end{ 0 };
    std::string_view text;
    bool sentence_start{ false }; // first word, number or address of a sentence or line
    bool boundary{ false }; // a Terminal that ends its sentence (not "Dr." or "e.g.")
};

std::vector<Token> tokenize(std::string_view text);

bool has_newline(Token const& token);

// Length of the UTF-8 sequence at `position` (1 for a byte that does not start a valid one) and its code point.
std::size_t utf8_sequence(std::string_view text, std::size_t position, char32_t& code_point);

// ASCII lower case with the typographic apostrophe folded into "'"; phrase keys are written this way.
std::string fold_word(std::string_view word);

} // namespace quorvel::server::offline
