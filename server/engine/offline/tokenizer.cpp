/*
 * Cuts text into tokens that cover each byte once, in order, then marks where sentences start and
 * end. At each position the kinds are tried in a fixed order, and the length helpers report how
 * many bytes the chosen kind takes; what fits none of them becomes a single mark or symbol. A
 * second pass over the finished list sets the sentence flags, since a stop can only be judged by
 * its neighbours. Tokens are views into the input, so the text must outlive them.
 */
#include "engine/offline/tokenizer.h"

#include <algorithm>
#include <array>
#include <string>

namespace quorvel::server::offline {

namespace {

constexpr std::string_view typographic_apostrophe = "\xE2\x80\x99";

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Scripts whose letters make up words; everything else non-ASCII passes through as a symbol.
bool is_letter_code_point(char32_t cp)
{
    // The two code points left out are × and ÷, which sit among the accented Latin letters.
    if (cp >= 0xC0 && cp <= 0x24F)
        return cp != 0xD7 && cp != 0xF7;
    // Starts with the combining marks, so an accent stored as its own code point stays inside its
    // word.
    return (cp >= 0x300 && cp <= 0x52F) || (cp >= 0x1E00 && cp <= 0x1FFF) || (cp >= 0x3040 && cp <= 0x30FF)
        || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF);
}

bool is_quote_or_dash(char32_t cp)
{
    // Covers the typographic dashes and quotes plus « and ». As Punct they may follow the last
    // stop without hiding the end of the text, which a Symbol would.
    return (cp >= 0x2010 && cp <= 0x201F) || cp == 0xAB || cp == 0xBB;
}

// Letter (ASCII or from a word script) at `position`; `length` receives its byte length.
bool letter_at(std::string_view text, std::size_t position, std::size_t& length)
{
    if (position >= text.size())
        return false;
    if (is_ascii_letter(text[position])) {
        length = 1;
        return true;
    }
    if (static_cast<unsigned char>(text[position]) < 0x80)
        return false;
    char32_t cp = 0;
    // An invalid byte comes back with length 1, so asking for more than one byte refuses it.
    // Callers may use `length` only when the result is true.
    length = utf8_sequence(text, position, cp);
    return length > 1 && is_letter_code_point(cp);
}

bool starts_with_folded(std::string_view text, std::size_t position, std::string_view prefix)
{
    // `position` must not lie past the end, or the subtraction wraps around. Only the text is
    // lowered, so `prefix` has to be in lower case already.
    if (text.size() - position < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[position + i]) != prefix[i])
            return false;
    }
    return true;
}

std::size_t url_length(std::string_view text, std::size_t position)
{
    static constexpr std::array<std::string_view, 5> prefixes{ "https://", "http://", "ftp://", "www.", "mailto:" };
    bool const is_url = std::any_of(prefixes.begin(), prefixes.end(),
        [&](std::string_view prefix) { return starts_with_folded(text, position, prefix); });
    if (!is_url)
        return 0;
    std::size_t end = position;
    bool has_parenthesis = false;
    while (end < text.size() && !is_space(text[end]) && text[end] != '<' && text[end] != '>' && text[end] != '"') {
        has_parenthesis = has_parenthesis || text[end] == '(';
        ++end;
    }
    // Punctuation after an address belongs to the sentence, not the address.
    static constexpr std::string_view trailing = ".,;:!?]}'";
    // A closing parenthesis stays only if the address holds an opening one: a path ending in
    // "a_(b)" keeps it, while the one closing "(see ...)" goes back to the sentence.
    while (end > position
        && (trailing.find(text[end - 1]) != std::string_view::npos || (text[end - 1] == ')' && !has_parenthesis)))
        --end;
    return end - position;
}

bool is_email_local(char c)
{
    return is_ascii_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c)
{
    return is_ascii_letter(c) || is_digit(c) || c == '.' || c == '-';
}

// Returns the e-mail address length at `position`, or 0 with `scanned_to` set to the first position a later
// attempt in the same run could succeed from; that keeps runs like "a.a.a.a" linear.
std::size_t email_length(std::string_view text, std::size_t position, std::size_t& scanned_to)
{
    std::size_t at = position;
    while (at < text.size() && is_email_local(text[at]))
        ++at;
    // For "a.a.a.a" the first attempt scans to 7 and finds no @. The letters at 2, 4 and 6 would
    // stop at the same place, so the caller skips them.
    scanned_to = at;
    if (at >= text.size() || text[at] != '@' || at == position)
        return 0;
    std::size_t end = at + 1;
    while (end < text.size() && is_domain_char(text[end]))
        ++end;
    // Gives a full stop after the address back to the sentence.
    while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-'))
        --end;
    std::string_view const domain = text.substr(at + 1, end - at - 1);
    // The domain needs a dot inside it, so a bare host name does not make an address.
    std::size_t const dot = domain.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == domain.size())
        return 0;
    return end - position;
}

std::size_t word_length(std::string_view text, std::size_t position)
{
    std::size_t end = position;
    std::size_t length = 0;
    while (end < text.size()) {
        if (letter_at(text, end, length) || is_digit(text[end])) {
            // For a digit `letter_at` leaves `length` as it was, so the digit test has to pick the
            // step.
            end += is_digit(text[end]) ? 1 : length;
            continue;
        }
        // Apostrophes and hyphens stay inside a word when a letter follows.
        std::size_t joiner = 0;
        if (text[end] == '\'' || text[end] == '-')
            joiner = 1;
        else if (text.substr(end, typographic_apostrophe.size()) == typographic_apostrophe)
            joiner = typographic_apostrophe.size();
        // "don't" is one word of 5 bytes, but "dogs'" ends after 4 because no letter follows. A
        // digit does not count here: "covid-19" splits into a word, a dash and a number.
        if (joiner == 0 || !letter_at(text, end + joiner, length))
            break;
        end += joiner;
    }
    return end - position;
}

std::size_t number_length(std::string_view text, std::size_t position)
{
    // A separator counts only with a digit right after it. "1,000." takes "1", then ",0", then
    // "00", and stops at 5 bytes, leaving the full stop to the sentence.
    std::size_t end = position;
    while (end < text.size()) {
        char const c = text[end];
        if (is_digit(c) || is_ascii_letter(c)) {
            ++end;
        } else if ((c == '.' || c == ',' || c == ':') && end + 1 < text.size() && is_digit(text[end + 1])) {
            end += 2;
        } else {
            break;
        }
    }
    return end - position;
}

std::size_t terminal_length(std::string_view text, std::size_t position)
{
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    // Takes a mixed run such as "?!" or "..." as one token, so the whole run gets one decision on
    // whether it ends the sentence.
    std::size_t end = position;
    while (end < text.size()) {
        if (text[end] == '.' || text[end] == '!' || text[end] == '?')
            ++end;
        else if (text.substr(end, ellipsis.size()) == ellipsis)
            end += ellipsis.size();
        else
            break;
    }
    return end - position;
}

bool is_abbreviation(std::string_view word)
{
    static constexpr std::array<std::string_view, 12> abbreviations{ "approx", "dr", "e.g", "eg", "i.e", "ie", "jr",
        "mr", "mrs", "ms", "prof", "vs" };
    // Folded first, so "Dr" and "DR" match the lower-case list.
    std::string const folded = fold_word(word);
    return std::find(abbreviations.begin(), abbreviations.end(), folded) != abbreviations.end();
}

bool ends_sentence(std::vector<Token> const& tokens, std::size_t index, std::size_t last_content)
{
    Token const& token = tokens[index];
    // A word or number with no space before it, as after the first stop in "e.g.", means the
    // sentence goes on.
    bool const glued_to_next = index + 1 < tokens.size()
        && (tokens[index + 1].kind == TokenKind::Word || tokens[index + 1].kind == TokenKind::Number);
    if (glued_to_next)
        return false;
    // Tested before the abbreviations, so a text that closes with "Dr." still ends there.
    bool const at_end = index >= last_content;
    if (at_end)
        return true;
    // True for "..." or "…", but not for a single stop or a run with ! or ? in it.
    bool const trails_off = token.text.find_first_of("!?") == std::string_view::npos && token.text != ".";
    if (trails_off) {
        // "I was... thinking" carries on; "I see... Then" starts again.
        std::size_t next = index + 1;
        // Stops at a line break, which then counts as an end. Only a word starting with an ASCII
        // lower-case letter carries the sentence on.
        while (next < tokens.size() && tokens[next].kind == TokenKind::Space && !has_newline(tokens[next]))
            ++next;
        return next >= tokens.size() || tokens[next].kind != TokenKind::Word
            || !(tokens[next].text[0] >= 'a' && tokens[next].text[0] <= 'z');
    }
    // What gets here is a single stop or a run with ! or ? in it; the latter ends the sentence at
    // once.
    if (token.text != "." || index == 0)
        return true;
    Token const& before = tokens[index - 1];
    if (before.kind != TokenKind::Word)
        return true;
    if (is_abbreviation(before.text))
        return false;
    // Initials and the pieces of "e.g." or "U.S.": a single letter before the stop.
    bool const single_letter = before.text.size() == 1;
    // In "e.g. this" the "g" follows a stop, and in "U.S. law" the "S" is a capital, so neither
    // ends the sentence. In "plan b. Then" neither holds and the stop ends it.
    bool const after_stop = index >= 2 && tokens[index - 2].kind == TokenKind::Terminal;
    return !(single_letter && (after_stop || (before.text[0] >= 'A' && before.text[0] <= 'Z')));
}

void mark_sentences(std::vector<Token>& tokens)
{
    // Only spaces and closing marks after the last stop still leave it the end of the text.
    std::size_t last_content = 0;
    // For `He left."` this is the stop, not the quote. It stays 0 if the text has only spaces and
    // marks, but then there is no Terminal to use it.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Space && tokens[i].kind != TokenKind::Punct)
            last_content = i;
    }
    // Stays set across spaces, quotes and symbols, so in `"Hello` the word gets the flag and not
    // the quote.
    bool at_start = true;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        Token& token = tokens[i];
        switch (token.kind) {
        case TokenKind::Word:
        case TokenKind::Number:
        case TokenKind::Url:
        case TokenKind::Email:
            token.sentence_start = at_start;
            at_start = false;
            break;
        case TokenKind::Terminal:
            token.boundary = ends_sentence(tokens, i, last_content);
            // A stop that is no boundary must not clear a start still waiting for its word.
            at_start = at_start || token.boundary;
            break;
        case TokenKind::Space:
            // A line break opens a new sentence even without a stop, as in lists and headings.
            at_start = at_start || has_newline(token);
            break;
        case TokenKind::Punct:
        case TokenKind::Symbol:
            break;
        }
    }
}

} // namespace

std::size_t utf8_sequence(std::string_view text, std::size_t position, char32_t& code_point)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(position);
    // Each failure below returns 1 with this replacement character, so a caller moves on by one
    // byte. `position` must be inside the text.
    code_point = 0xFFFD;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    // Limits for the second byte. The narrower ones after E0, ED, F0 and F4 refuse overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (text.size() - position < length)
        return 1;
    if (byte(position + 1) < low || byte(position + 1) > high)
        return 1;
    // Keeps the payload bits of the lead byte. For "é" (C3 A9) C3 gives 3, and shifting by 6 and
    // adding 29 hex gives E9.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        // The second byte already passed its own limits above.
        if (i > 1 && (byte(position + i) & 0xC0) != 0x80)
            return 1;
        value = (value << 6) | (byte(position + i) & 0x3F);
    }
    code_point = value;
    return length;
}

std::string fold_word(std::string_view word)
{
    std::string folded;
    folded.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        // "Don’t" has 7 bytes and folds to the 5 of "don't". Letters outside ASCII keep their
        // case, so "É" and "é" stay different.
        if (word.substr(i, typographic_apostrophe.size()) == typographic_apostrophe) {
            folded += '\'';
            i += typographic_apostrophe.size() - 1;
        } else {
            folded += lower(word[i]);
        }
    }
    return folded;
}

bool has_newline(Token const& token)
{
    // A lone carriage return does not count as a line break.
    return token.kind == TokenKind::Space && token.text.find('\n') != std::string_view::npos;
}

std::vector<Token> tokenize(std::string_view text)
{
    std::vector<Token> tokens;
    // Only a guess at the token count; the vector grows if it is too low.
    tokens.reserve(text.size() / 3 + 1);
    std::size_t email_scanned_to = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        char const c = text[position];
        TokenKind kind = TokenKind::Symbol;
        std::size_t length = 0;
        std::size_t letter = 0;
        // The order matters: addresses come before numbers and words, which would otherwise take
        // their first letters or digits. Each branch takes at least one byte, so the loop ends.
        if (is_space(c)) {
            kind = TokenKind::Space;
            while (position + length < text.size() && is_space(text[position + length]))
                ++length;
        } else if ((length = url_length(text, position)) > 0) {
            kind = TokenKind::Url;
        } else if ((is_ascii_letter(c) || is_digit(c)) && position >= email_scanned_to
            && (length = email_length(text, position, email_scanned_to)) > 0) {
            kind = TokenKind::Email;
        } else if (is_digit(c)) {
            kind = TokenKind::Number;
            length = number_length(text, position);
        } else if (letter_at(text, position, letter)) {
            kind = TokenKind::Word;
            length = word_length(text, position);
        } else if ((length = terminal_length(text, position)) > 0) {
            kind = TokenKind::Terminal;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            kind = TokenKind::Punct;
            length = 1;
        } else {
            // A stray byte arrives as U+FFFD with length 1 and becomes a Symbol, so broken input
            // is carried along byte for byte.
            char32_t cp = 0;
            length = utf8_sequence(text, position, cp);
            kind = is_quote_or_dash(cp) ? TokenKind::Punct : TokenKind::Symbol;
        }
        tokens.push_back(Token{ kind, position, position + length, text.substr(position, length) });
        position += length;
    }
    // Needs the whole list, because a stop is judged by the tokens on both sides and by the last
    // content of the text.
    mark_sentences(tokens);
    return tokens;
}

} // namespace quorvel::server::offline
