/*
 * Checks what callers rely on from tokenize(): tokens that join back into the input byte for byte,
 * the kind given to each stretch of text, the marks on sentence starts, and the token count on a
 * long repetitive run. The tests call tokenize() and compare the text, offsets, kind and
 * sentence_start of the result. The test for kinds filters through texts_of_kind first, which
 * keeps input order, so order matters in its exact lists.
 */
#include "engine/offline/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace quorvel::server::offline {
namespace {

std::vector<std::string> texts_of_kind(std::vector<Token> const& tokens, TokenKind kind)
{
    std::vector<std::string> texts;
    for (auto const& token : tokens) {
        if (token.kind == kind)
            texts.emplace_back(token.text);
    }
    return texts;
}

TEST(Tokenizer, TokensCoverTheInputExactly)
{
    // Invalid and truncated UTF-8, emoji with joiners, accents, CRLF: nothing may be lost or split.
    for (std::string const& text : { std::string("Hi 👋🏽 café, naïve… \r\n\tok"), std::string("a\xC3"),
             std::string("\xE2\x82 x \xF0\x9F\x98"), std::string("👨‍👩‍👧 done."), std::string("\xFF\xFE"),
             std::string() }) {
        std::string joined;
        std::size_t expected_begin = 0;
        for (auto const& token : tokenize(text)) {
            // A token must begin where the one before it ended, so a gap or an overlap fails at
            // the token that causes it.
            EXPECT_EQ(token.begin, expected_begin) << text;
            EXPECT_EQ(token.text, std::string_view(text).substr(token.begin, token.end - token.begin));
            expected_begin = token.end;
            joined += token.text;
        }
        // Catches a lost tail, which the loop cannot see: for "a\xC3", a lone token "a" would pass
        // every check above.
        EXPECT_EQ(joined, text);
    }
}

TEST(Tokenizer, KeepsAddressesNumbersAndContractionsWhole)
{
    auto const tokens = tokenize("Mail bob.smith+x@mail.example.com or see https://ex.com/a?b=1. "
                                 "I don't know; it's 1,000.50 at 10am on the 1st (well-known café).");
    EXPECT_EQ(texts_of_kind(tokens, TokenKind::Email), std::vector<std::string>{ "bob.smith+x@mail.example.com" });
    // The full stop that ends the sentence stays outside the address.
    EXPECT_EQ(texts_of_kind(tokens, TokenKind::Url), std::vector<std::string>{ "https://ex.com/a?b=1" });
    // A grouping comma, a decimal point and a suffix such as "am" or "st" belong to the number.
    EXPECT_EQ(texts_of_kind(tokens, TokenKind::Number), (std::vector<std::string>{ "1,000.50", "10am", "1st" }));
    auto const words = texts_of_kind(tokens, TokenKind::Word);
    for (auto const* word : { "don't", "it's", "well-known", "café" })
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
}

TEST(Tokenizer, MarksSentenceStartsButNotAbbreviations)
{
    auto const tokens = tokenize("hi there. Dr. Smith said e.g. this!  ok?\nnew line");
    std::vector<std::string> starts;
    for (auto const& token : tokens) {
        if (token.sentence_start)
            starts.emplace_back(token.text);
    }
    // "Smith" and "this" are absent because the stops in "Dr." and "e.g." end no sentence.
    EXPECT_EQ(starts, (std::vector<std::string>{ "hi", "Dr", "ok", "new" }));
}

TEST(Tokenizer, LongRunsStayLinear)
{
    // A run that looks like the start of an e-mail address everywhere must not be rescanned from every letter.
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "a.";
    auto const tokens = tokenize(text);
    // 50,000 letters and 50,000 full stops, one token each.
    EXPECT_EQ(tokens.size(), 100000U);
}

} // namespace
} // namespace quorvel::server::offline
