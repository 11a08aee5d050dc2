/*
 * Works out the arithmetic, leap-year and weekday statements in a message and writes a plain-text
 * report on them. A scanner hides whitespace tokens, and at each position three matchers are tried
 * in turn; one that recognises a complete statement returns a finding and moves the position past
 * it. A second pass cuts the tokens into sentences and lists those that look like claims but hold
 * no finding. The byte spans stored in the findings link the two passes, so matching has to finish
 * before the sentences are judged.
 */
#include "engine/offline/fact_checker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace quorvel::server::offline {

namespace {

constexpr std::string_view open_quote = "\xE2\x80\x9C";
constexpr std::string_view close_quote = "\xE2\x80\x9D";

// Lower case because month_at compares these with folded words; check_weekday raises the first
// letter for output. A month's number is its position plus one.
constexpr std::array<std::string_view, 12> month_names{ "january", "february", "march", "april", "may", "june", "july",
    "august", "september", "october", "november", "december" };
// Sunday comes first so that the result of weekday_of indexes this array directly. The names are
// spelled for output and have to be folded before they are compared with a word of the message.
constexpr std::array<std::string_view, 7> weekday_names{ "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
    "Friday", "Saturday" };

// The verdict on one recognised statement. The span is what later tells check_facts which sentence
// the verdict belongs to, and the line goes into the report unchanged.
struct Finding {
    std::size_t begin{ 0 }; // byte span of the statement in the message
    std::size_t end{ 0 };
    std::string line;
};

std::string quoted(std::string_view text)
{
    return std::string(open_quote).append(text).append(close_quote);
}

// Whole values print without a decimal point, others with up to ten significant digits: 10 / 4
// gives 2.5 and 1 / 3 gives 0.3333333333. The 1e15 bound keeps the cast to long long in range and
// sends infinities to the second branch.
std::string format_number(double value)
{
    std::array<char, 64> buffer{};
    std::to_chars_result result{};
    if (std::fabs(value) < 1e15 && value == std::floor(value))
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(value));
    else
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 10);
    return std::string(buffer.data(), result.ptr);
}

// A plain number: digits, optional thousands commas in groups of three, optional decimals. Not "10am" or "1st".
std::optional<double> plain_number(std::string_view text)
{
    // Gathers the text without its commas, which from_chars would stop at: "1,234.5" is parsed as
    // "1234.5".
    std::string digits;
    // Digits since the start or the last comma. The first group may have one to three digits and
    // later ones need exactly three, so "1,234,567" passes while "1234,567" fails at its comma.
    std::size_t group = 0;
    bool seen_comma = false;
    bool seen_point = false;
    for (char const c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
            ++group;
        } else if (c == ',' && !seen_point && (group == 3 || !seen_comma) && group > 0 && group <= 3) {
            seen_comma = true;
            group = 0;
        } else if (c == '.' && !seen_point && (!seen_comma || group == 3)) {
            digits += c;
            seen_point = true;
            // Grouping was complete when the point was reached, and decimals are not grouped.
            // Clearing the flag keeps the check after the loop from demanding three decimals in
            // "1,234.5".
            seen_comma = false;
        } else {
            return std::nullopt;
        }
    }
    // The last group has no comma after it to trigger the length test, so "12,34" is rejected
    // here.
    if (seen_comma && group != 3)
        return std::nullopt;
    double value = 0;
    // An empty text, or one without digits, gets past the loop and is refused here by the parse
    // error.
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as month_at returns it, because it indexes the table without a check.
int days_in_month(int year, int month)
{
    static constexpr std::array<int, 12> days{ 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// 0 = Sunday; Gregorian calendar.
int weekday_of(int year, int month, int day)
{
    // January and February are counted with the previous year, so that a leap day affects only the
    // dates after it. The month still indexes the table by its own number.
    static constexpr std::array<int, 12> offsets{ 0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4 };
    if (month < 3)
        --year;
    // For 1 March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 is 5, which is
    // Friday.
    return (year + year / 4 - year / 100 + year / 400 + offsets[static_cast<std::size_t>(month - 1)] + day) % 7;
}

// Reads the message's words and numbers in order, skipping whitespace.
class Scanner {
public:
    // Keeps a reference to the token vector and a view of the message, so both must outlive the
    // scanner. Indexes taken by the other methods count non-space tokens and are not positions in
    // the vector.
    Scanner(std::string_view message, std::vector<Token> const& tokens)
        : m_message(message)
        , m_tokens(tokens)
    {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind != TokenKind::Space)
                m_significant.push_back(i);
        }
    }

    std::size_t size() const { return m_significant.size(); }
    // Does no range check; callers compare the index with size() first or use one that has already
    // matched.
    Token const& at(std::size_t index) const { return m_tokens[m_significant[index]]; }
    // An index past the end simply gives false, as in is_text and number, so matchers can look
    // ahead without testing the length themselves.
    bool is_word(std::size_t index, std::string_view folded) const
    {
        return index < size() && at(index).kind == TokenKind::Word && fold_word(at(index).text) == folded;
    }
    bool is_text(std::size_t index, std::string_view text) const { return index < size() && at(index).text == text; }

    std::optional<double> number(std::size_t index) const
    {
        if (index >= size() || at(index).kind != TokenKind::Number)
            return std::nullopt;
        return plain_number(at(index).text);
    }

    // Accepts the words in order starting at `index`; returns the index after them.
    std::optional<std::size_t> words(std::size_t index, std::initializer_list<std::string_view> folded) const
    {
        for (auto const word : folded) {
            if (!is_word(index, word))
                return std::nullopt;
            ++index;
        }
        return index;
    }

    Finding finding(std::size_t first, std::size_t last, std::string line) const
    {
        return Finding{ at(first).begin, at(last).end, std::move(line) };
    }
    // Cuts from the message itself rather than joining tokens, which keeps the user's own spacing
    // in the quoted statement. Both ends are inclusive.
    std::string_view span(std::size_t first, std::size_t last) const
    {
        return m_message.substr(at(first).begin, at(last).end - at(first).begin);
    }

private:
    std::string_view m_message;
    std::vector<Token> const& m_tokens;
    std::vector<std::size_t> m_significant;
};

// An arithmetic operator at `index`: its symbol and the index after it.
std::optional<std::pair<char, std::size_t>> operator_at(Scanner const& scan, std::size_t index)
{
    if (index >= scan.size())
        return std::nullopt;
    std::string_view const text = scan.at(index).text;
    if (text == "+" || text == "-" || text == "*" || text == "/")
        return std::pair{ text[0], index + 1 };
    if (text == "\xC3\x97" || scan.is_word(index, "x") || scan.is_word(index, "times"))
        return std::pair{ '*', index + 1 };
    if (text == "\xC3\xB7")
        return std::pair{ '/', index + 1 };
    if (scan.is_word(index, "plus"))
        return std::pair{ '+', index + 1 };
    if (scan.is_word(index, "minus"))
        return std::pair{ '-', index + 1 };
    // Two-word operators take up two positions, which is why the index after the operator is
    // returned along with the symbol.
    if (auto const after = scan.words(index, { "divided", "by" }))
        return std::pair{ '/', *after };
    if (auto const after = scan.words(index, { "multiplied", "by" }))
        return std::pair{ '*', *after };
    return std::nullopt;
}

std::optional<std::size_t> equals_at(Scanner const& scan, std::size_t index)
{
    if (scan.is_text(index, "="))
        return index + 1;
    // Has to come before the single words: "is" alone would also match here, and the caller would
    // then find "equal" where it expects the claimed number.
    if (auto const after = scan.words(index, { "is", "equal", "to" }))
        return after;
    for (auto const word : { "equals", "is", "makes", "gives" }) {
        if (scan.is_word(index, word))
            return index + 1;
    }
    return std::nullopt;
}

// Numbers joined by operators, then "=", "is" or "equals" and the claimed result.
std::optional<Finding> check_arithmetic(Scanner const& scan, std::size_t first, std::size_t& resume)
{
    auto const start = scan.number(first);
    if (!start)
        return std::nullopt;
    // Operands and operators are collected first and evaluated only once the whole statement has
    // matched. There is always one more operand than operators, so operators[i] stands between
    // operands[i] and operands[i + 1].
    std::vector<double> operands{ *start };
    std::vector<char> operators;
    std::size_t index = first + 1;
    while (auto const op = operator_at(scan, index)) {
        auto const operand = scan.number(op->second);
        // The index stays on the operator when no number follows it. equals_at then fails on that
        // operator, so an unfinished expression yields no finding.
        if (!operand)
            break;
        operators.push_back(op->first);
        operands.push_back(*operand);
        index = op->second + 1;
    }
    if (operators.empty())
        return std::nullopt;
    // The loop leaves the index just past the last operand, so one step back ends the expression
    // that a correction repeats without the claimed result.
    std::size_t const last_operand = index - 1;
    auto claimed_at = equals_at(scan, index);
    if (!claimed_at)
        return std::nullopt;
    // plain_number accepts no sign, so a minus before the claimed result is read as a token of its
    // own and shifts the number by one position.
    bool const negative = scan.is_text(*claimed_at, "-");
    auto claimed = scan.number(*claimed_at + (negative ? 1 : 0));
    if (!claimed)
        return std::nullopt;
    std::size_t const claim_end = *claimed_at + (negative ? 1 : 0);
    // Set only after the last point where matching can fail, and before the division-by-zero
    // return, so that each finding moves the caller past the full statement.
    resume = claim_end + 1;
    std::string const statement = quoted(scan.span(first, claim_end));

    // Multiplication and division first, then addition and subtraction, left to right.
    std::vector<double> terms{ operands[0] };
    // signs[i] belongs to terms[i + 1]. For 2 + 3 * 4 the terms go from {2} to {2, 3} and then {2,
    // 12}, and the sum below gives 14.
    std::vector<char> signs;
    for (std::size_t i = 0; i < operators.size(); ++i) {
        double const operand = operands[i + 1];
        switch (operators[i]) {
        case '*':
            terms.back() *= operand;
            break;
        case '/':
            // Checked before dividing, because a floating-point division would go on with an
            // infinity or NaN instead of stopping. The statement counts as worked out even though
            // it has no value.
            if (operand == 0)
                return scan.finding(first, claim_end, statement + " cannot be right: it divides by zero.");
            terms.back() /= operand;
            break;
        default:
            signs.push_back(operators[i]);
            terms.push_back(operand);
            break;
        }
    }
    double value = terms[0];
    for (std::size_t i = 0; i < signs.size(); ++i)
        value += signs[i] == '+' ? terms[i + 1] : -terms[i + 1];
    double const expected = negative ? -*claimed : *claimed;
    // The tolerance is relative for large values and absolute below 1, so 0.1 + 0.2 = 0.3 passes
    // despite binary rounding. A claim rounded by hand, such as 10 / 3 = 3.33, differs by far more
    // and is reported as wrong.
    bool const correct = std::fabs(value - expected) <= 1e-9 * std::max(1.0, std::fabs(value));
    if (correct)
        return scan.finding(first, claim_end, statement + " is correct.");
    return scan.finding(first, claim_end,
        statement + " is wrong: " + std::string(scan.span(first, last_operand)) + " = " + format_number(value) + ".");
}

// Returns 1 to 12, which later code relies on when it subtracts one to index the month tables.
std::optional<int> month_at(Scanner const& scan, std::size_t index)
{
    if (index >= scan.size() || scan.at(index).kind != TokenKind::Word)
        return std::nullopt;
    std::string const folded = fold_word(scan.at(index).text);
    for (std::size_t month = 0; month < month_names.size(); ++month) {
        bool const full = folded == month_names[month];
        // Abbreviations must have exactly three letters: "mar" is March, while "ma" and "sept" are
        // not accepted.
        bool const short_form = folded.size() == 3 && month_names[month].starts_with(folded);
        if (full || short_form)
            return static_cast<int>(month + 1);
    }
    return std::nullopt;
}

std::optional<int> day_at(Scanner const& scan, std::size_t index)
{
    if (index >= scan.size() || scan.at(index).kind != TokenKind::Number)
        return std::nullopt;
    std::string_view text = scan.at(index).text;
    // The suffix is compared in folded form but removed from the original text, and each one is
    // two bytes long. It is not matched against the number, so "1st" and "1th" both give 1.
    for (auto const suffix : { "st", "nd", "rd", "th" }) {
        if (fold_word(text).ends_with(suffix)) {
            text.remove_suffix(2);
            break;
        }
    }
    int day = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), day);
    // Text left over after the digits means this is not a day, as in "10am". Days up to 31 pass
    // for every month here; check_weekday compares them with the real month length so that it can
    // report a date like 30 February.
    if (error != std::errc() || end != text.data() + text.size() || day < 1 || day > 31)
        return std::nullopt;
    return day;
}

// Gregorian years the calendar arithmetic holds for.
std::optional<int> year_at(Scanner const& scan, std::size_t index)
{
    // Exactly four characters keeps amounts and day numbers from being taken for years, and also
    // caps the year at 9999.
    if (index >= scan.size() || scan.at(index).kind != TokenKind::Number || scan.at(index).text.size() != 4)
        return std::nullopt;
    int year = 0;
    std::string_view const text = scan.at(index).text;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), year);
    // Parsing has to consume all four characters, so "12.5" is no year. 1583 is the first full
    // year of the Gregorian calendar.
    if (error != std::errc() || end != text.data() + text.size() || year < 1583)
        return std::nullopt;
    return year;
}

// "is", "was", "will be", "falls on", "fell on", then "a" or "on a" or "on".
std::optional<std::size_t> date_verb_at(Scanner const& scan, std::size_t index)
{
    std::optional<std::size_t> after;
    for (auto const verb : { std::initializer_list<std::string_view>{ "will", "be" }, { "falls", "on" },
             { "fell", "on" }, { "is" }, { "was" } }) {
        if ((after = scan.words(index, verb)))
            break;
    }
    if (!after)
        return std::nullopt;
    // The longer "on a" is tried first; matching "on" alone would leave "a" where the weekday is
    // expected. With neither word present, as in "is Friday", the index straight after the verb is
    // returned.
    if (auto const on_a = scan.words(*after, { "on", "a" }))
        return on_a;
    if (scan.is_word(*after, "a") || scan.is_word(*after, "on"))
        return *after + 1;
    return after;
}

std::optional<Finding> check_weekday(Scanner const& scan, std::size_t first, std::size_t& resume)
{
    // "March 1, 2024" or "1 March 2024" / "1st of March, 2024".
    std::optional<int> month = month_at(scan, first);
    // Both word orders fill month and day and leave the index on the token after the date, so the
    // steps from the comma onwards are shared. In "1st of March, 2024" it moves over "of" and
    // "March" and stops at the comma.
    std::optional<int> day;
    std::size_t index = first + 1;
    if (month) {
        day = day_at(scan, index);
        ++index;
    } else if ((day = day_at(scan, first))) {
        if (scan.is_word(index, "of"))
            ++index;
        month = month_at(scan, index);
        ++index;
    }
    if (!month || !day)
        return std::nullopt;
    if (scan.is_text(index, ","))
        ++index;
    auto const year = year_at(scan, index);
    // A date without a year is left alone, since its weekday cannot be worked out.
    if (!year)
        return std::nullopt;
    auto const weekday_index = date_verb_at(scan, index + 1);
    // The verb may be the last thing in the message, in which case the index after it equals
    // size() and must not be read.
    if (!weekday_index || *weekday_index >= scan.size())
        return std::nullopt;
    std::string const claimed = fold_word(scan.at(*weekday_index).text);
    auto const named = std::find_if(
        weekday_names.begin(), weekday_names.end(), [&](std::string_view name) { return fold_word(name) == claimed; });
    // "1 March 2024 is a holiday" matches up to this point, but it makes no claim about a weekday
    // and so gives no finding.
    if (named == weekday_names.end())
        return std::nullopt;
    resume = *weekday_index + 1;
    std::string const statement = quoted(scan.span(first, *weekday_index));
    std::string const month_name = std::string(1, static_cast<char>(month_names[*month - 1][0] - 'a' + 'A'))
        + std::string(month_names[*month - 1].substr(1));
    // Comes before the weekday calculation, which would return some weekday even for a day that
    // does not exist. "30 February 2024 is a Friday" is answered with "February 2024 has 29 days."
    if (*day > days_in_month(*year, *month)) {
        return scan.finding(first, *weekday_index,
            statement + " is wrong: " + month_name + " " + std::to_string(*year) + " has "
                + std::to_string(days_in_month(*year, *month)) + " days.");
    }
    std::string_view const actual = weekday_names[static_cast<std::size_t>(weekday_of(*year, *month, *day))];
    if (static_cast<std::size_t>(named - weekday_names.begin())
        == static_cast<std::size_t>(weekday_of(*year, *month, *day)))
        return scan.finding(first, *weekday_index, statement + " is correct.");
    return scan.finding(first, *weekday_index,
        statement + " is wrong: " + std::to_string(*day) + " " + month_name + " " + std::to_string(*year) + " is a "
            + std::string(actual) + ".");
}

// Recognises a year, a verb and "a leap year", optionally with "not", and judges the statement by
// the calendar rule alone. As in the other matchers, resume is written only once the whole pattern
// has matched.
std::optional<Finding> check_leap_year(Scanner const& scan, std::size_t first, std::size_t& resume)
{
    auto const year = year_at(scan, first);
    if (!year)
        return std::nullopt;
    std::optional<std::size_t> index;
    for (auto const verb : { std::initializer_list<std::string_view>{ "will", "be" }, { "is" }, { "was" } }) {
        if ((index = scan.words(first + 1, verb)))
            break;
    }
    if (!index)
        return std::nullopt;
    // Only "not" as a separate word after the verb is recognised, and it moves the expected phrase
    // one position on.
    bool const denied = scan.is_word(*index, "not");
    auto const end = scan.words(*index + (denied ? 1 : 0), { "a", "leap", "year" });
    if (!end)
        return std::nullopt;
    resume = *end;
    std::string const statement = quoted(scan.span(first, *end - 1));
    bool const leap = is_leap_year(*year);
    // The statement holds when exactly one of the two flags is set. For "2023 is not a leap year"
    // leap is false and denied is true, so it is correct; for "2024 is not a leap year" both are
    // true, so it is wrong.
    if (leap != denied)
        return scan.finding(first, *end - 1, statement + " is correct.");
    return scan.finding(first, *end - 1,
        statement + " is wrong: " + std::to_string(*year) + (leap ? " is a leap year." : " is not a leap year."));
}

// A hit marks the sentence only as a possible claim. It decides whether the sentence is listed as
// unchecked and says nothing about whether it is true.
bool is_claim_word(std::string const& folded)
{
    static constexpr std::array<std::string_view, 20> verbs{ "is", "are", "was", "were", "has", "have", "had", "will",
        "won", "invented", "founded", "discovered", "born", "died", "contains", "causes", "cures", "means", "equals",
        "costs" };
    return std::find(verbs.begin(), verbs.end(), folded) != verbs.end();
}

// Contractions are listed in full because a folded word is compared as a whole, so "i" does not
// cover "i'm".
bool is_personal_pronoun(std::string const& folded)
{
    static constexpr std::array<std::string_view, 12> pronouns{ "i", "i'm", "i've", "i'll", "i'd", "we", "we're",
        "we've", "we'll", "you", "you're", "let's" };
    return std::find(pronouns.begin(), pronouns.end(), folded) != pronouns.end();
}

bool is_name_like(Token const& token)
{
    // The first word of a sentence is skipped because its capital says nothing about names. Only
    // the letters A to Z count as capitals here.
    if (token.kind != TokenKind::Word || token.sentence_start || token.text[0] < 'A' || token.text[0] > 'Z')
        return false;
    // Capitals throughout are emphasis or an acronym ("ASAP"), not a name.
    bool const has_lower
        = std::any_of(token.text.begin(), token.text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    std::string const folded = fold_word(token.text);
    return has_lower && folded != "i" && !folded.starts_with("i'");
}

// A sentence's words as the user wrote them, without its closing marks, cut to a readable length.
std::string excerpt(std::string_view message, std::vector<Token> const& tokens, std::size_t first, std::size_t end)
{
    constexpr std::size_t limit = 80;
    // Ends as the last token that is neither space nor closing punctuation, so marks inside the
    // sentence stay while those at its end are dropped.
    std::size_t last = first;
    for (std::size_t i = first; i < end; ++i) {
        if (tokens[i].kind != TokenKind::Space && tokens[i].kind != TokenKind::Terminal)
            last = i;
    }
    std::string_view text = message.substr(tokens[first].begin, tokens[last].end - tokens[first].begin);
    if (text.size() <= limit)
        return quoted(text);
    // Cut at a space so no word, and no multi-byte character, is split.
    std::size_t cut = 0;
    // Keeps the last space that starts within the first 80 bytes. The text is longer than that at
    // this point, so the cut lies inside it.
    for (std::size_t i = first; i < end && tokens[i].begin - tokens[first].begin <= limit; ++i) {
        if (tokens[i].kind == TokenKind::Space)
            cut = tokens[i].begin - tokens[first].begin;
    }
    // Without a usable space the whole first token is kept, even if it is longer than the limit.
    if (cut == 0)
        cut = tokens[first].text.size();
    return quoted(std::string(text.substr(0, cut)) + "\xE2\x80\xA6");
}

} // namespace

std::string check_facts(std::string_view message, std::vector<Token> const& tokens)
{
    Scanner const scan(message, tokens);
    std::vector<Finding> findings;
    std::size_t index = 0;
    while (index < scan.size()) {
        // A matched statement moves this past its last token, so its parts are not read again as
        // the start of another one. With no match the scan advances by one token, which guarantees
        // that the loop ends.
        std::size_t resume = index + 1;
        std::optional<Finding> finding = check_arithmetic(scan, index, resume);
        if (!finding)
            finding = check_leap_year(scan, index, resume);
        if (!finding)
            finding = check_weekday(scan, index, resume);
        if (finding)
            findings.push_back(std::move(*finding));
        else
            resume = index + 1;
        index = resume;
    }

    std::vector<std::string> unchecked;
    std::size_t first = 0;
    while (first < tokens.size()) {
        // A sentence runs up to the next token flagged as a sentence start. Starting one past the
        // first token gives each round at least one token, even where that token carries no flag.
        std::size_t end = first + 1;
        while (end < tokens.size() && !tokens[end].sentence_start)
            ++end;
        // What people say about themselves or ask of the reader is not a claim to check.
        bool const personal
            = tokens[first].kind == TokenKind::Word && is_personal_pronoun(fold_word(tokens[first].text));
        bool question = false;
        bool claim = false;
        bool has_content = false;
        for (std::size_t i = first; i < end; ++i) {
            Token const& token = tokens[i];
            question
                = question || (token.kind == TokenKind::Terminal && token.text.find('?') != std::string_view::npos);
            has_content = has_content || token.kind == TokenKind::Word || token.kind == TokenKind::Number;
            claim = claim || token.kind == TokenKind::Number || is_name_like(token)
                || (!personal && token.kind == TokenKind::Word && is_claim_word(fold_word(token.text)));
        }
        // One finding inside the sentence's byte range is enough to keep the sentence off the
        // unchecked list. A finding that reaches past the end of the sentence does not count for
        // it.
        bool const checked = std::any_of(findings.begin(), findings.end(), [&](Finding const& finding) {
            return finding.begin >= tokens[first].begin && finding.end <= tokens[end - 1].end;
        });
        if (has_content && claim && !question && !checked)
            unchecked.push_back(excerpt(message, tokens, first, end));
        first = end;
    }

    std::string report;
    for (auto const& finding : findings)
        report.append(finding.line).append("\n");
    if (findings.empty())
        report += "No arithmetic or calendar statements to work out.\n";
    if (!unchecked.empty()) {
        report += "Not checked: ";
        // At most three excerpts are printed and the rest are summed up: five unchecked sentences
        // give three excerpts followed by "and 2 more".
        std::size_t const shown = std::min<std::size_t>(unchecked.size(), 3);
        for (std::size_t i = 0; i < shown; ++i)
            report.append(i == 0 ? "" : ", ").append(unchecked[i]);
        if (unchecked.size() > shown)
            report += " and " + std::to_string(unchecked.size() - shown) + " more";
        report += ".\n";
    }
    // Added to every report, even for an empty message, so the result is never an empty string.
    report += "Offline, only arithmetic and calendar facts can be worked out; names, figures and other claims are not "
              "verified because there are no sources to check them against.";
    return report;
}

} // namespace quorvel::server::offline
