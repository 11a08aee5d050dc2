/*
 * Turns the query parameters of a message request into a `MessageRequest`: the columns to return,
 * the filters, the order and the paging. `parse_message_request` picks a parser by parameter name
 * and treats any other name as a column filter. Column names are looked up in one table, so the
 * result holds enum values and never a column name taken from the request. The first error ends
 * the parsing and is returned to the caller. Values in an `or` group are unquoted first and only
 * then read as patterns.
 */
#include "core/rest_query.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace quorvel::server {

namespace {

struct NamedColumn {
    std::string_view name;
    MessageColumn column;
    bool text;
};

// `select=*` returns the columns in this order. The names must stay string literals, because
// `column_name` hands out their bare pointers as null-terminated strings.
constexpr std::array<NamedColumn, 6> named_columns{ {
    { "id", MessageColumn::Id, false },
    { "tokens_used", MessageColumn::TokensUsed, false },
    { "style", MessageColumn::Style, true },
    { "message", MessageColumn::Message, true },
    { "generated_text", MessageColumn::GeneratedText, true },
    { "created_at", MessageColumn::CreatedAt, false },
} };

std::optional<NamedColumn> find_column(std::string_view name)
{
    for (auto const& named : named_columns) {
        if (named.name == name)
            return named;
    }
    return std::nullopt;
}

Error unknown_column(std::string_view name)
{
    return Error::from("column messages." + std::string(name) + " does not exist");
}

// `from_chars` stops at the first character it cannot use, so the end is compared too: `12x` is
// refused although 12 was read. Empty text, a leading `+` and a value beyond 64 bits fail as well.
Result<std::int64_t> whole_number(std::string_view parameter, std::string_view text)
{
    std::int64_t number = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (failure != std::errc{} || end != text.data() + text.size() || number < 0)
        return Error::from(
            "\"" + std::string(parameter) + "\" must be a whole number, not \"" + std::string(text) + "\"");
    return number;
}

Result<std::vector<MessageColumn>> parse_select(std::string_view select)
{
    std::vector<MessageColumn> columns;
    std::string current;
    // Handles the name gathered so far. It runs at each comma and once more after the loop, since
    // no comma ends the last name. An empty name is skipped, so `id,,style` gives two columns.
    auto finish = [&]() -> Result<void> {
        if (current.empty())
            return {};
        if (current == "*") {
            for (auto const& named : named_columns)
                columns.push_back(named.column);
        } else if (auto found = find_column(current)) {
            columns.push_back(found->column);
        } else {
            return unknown_column(current);
        }
        current.clear();
        return {};
    };
    // Spaces are dropped wherever they stand, so `id, style` reads as `id` and `style`.
    for (char c : select.empty() ? std::string_view("*") : select) {
        if (c == ',')
            TRY(finish());
        else if (c != ' ')
            current += c;
    }
    TRY(finish());
    return columns;
}

Result<std::vector<MessageOrder>> parse_order(std::string_view order)
{
    std::vector<MessageOrder> orders;
    while (!order.empty()) {
        auto comma = order.find(',');
        // Without a comma, `find` returns `npos` and `substr` takes all that is left. A trailing
        // comma is therefore ignored, while an empty term before a comma is looked up as a column
        // and refused.
        auto term = order.substr(0, comma);
        order = comma == std::string_view::npos ? std::string_view() : order.substr(comma + 1);
        auto dot = term.find('.');
        auto found = find_column(term.substr(0, dot));
        if (!found)
            return unknown_column(term.substr(0, dot));
        // Ascending unless a modifier says otherwise. In `created_at.desc.nullslast` the loop
        // reads `desc`, then `nullslast`, where no further dot is found and the loop ends.
        MessageOrder ordering{ found->column, false };
        // Direction and null placement, in either order; no column here is ever null.
        while (dot != std::string_view::npos) {
            term = term.substr(dot + 1);
            dot = term.find('.');
            auto modifier = term.substr(0, dot);
            if (modifier == "desc")
                ordering.descending = true;
            else if (modifier != "asc" && modifier != "nullsfirst" && modifier != "nullslast")
                return Error::from("\"order\" has an unknown modifier \"" + std::string(modifier) + "\"");
        }
        orders.push_back(ordering);
        if (orders.size() > max_order_terms)
            return Error::from("\"order\" may list at most " + std::to_string(max_order_terms) + " columns");
    }
    return orders;
}

// One condition, `column` `operator.value`, added to `query`: to the `or` group's matches when `in_group`.
Result<void> add_filter(std::string_view column, std::string_view condition, MessageQuery& query, bool in_group)
{
    auto found = find_column(column);
    if (!found)
        return unknown_column(column);
    // Only the first dot splits, so a value may hold dots itself: `ilike.a.b` is the operator
    // `ilike` with the value `a.b`.
    auto dot = condition.find('.');
    auto op = condition.substr(0, dot);
    auto value = dot == std::string_view::npos ? std::string_view() : condition.substr(dot + 1);
    if (dot == std::string_view::npos)
        return Error::from("the filter on " + std::string(column) + " has no operator");
    // A group takes text matches only: an id there would narrow the rows rather than widen them.
    if (found->column == MessageColumn::Id && op == "eq" && !in_group) {
        query.id = TRY(whole_number(column, value));
        return {};
    }
    if (found->text && op == "ilike") {
        (in_group ? query.any_of : query.all_of).push_back({ found->column, like_pattern(std::string(value)) });
        return {};
    }
    // Also reached by `eq` on `id` inside a group, and by `ilike` on a column not marked as text.
    return Error::from("the operator \"" + std::string(op) + "\" is not offered on " + std::string(column));
}

// The items of an `or=(a.ilike.x,b.ilike."y, z")` group, each a column and its condition, with
// quoted values unquoted (`\` keeps the next character as it is).
Result<std::vector<std::pair<std::string, std::string>>> parse_group(std::string_view group)
{
    // The length is tested first, because `front` and `back` need a view that is not empty.
    if (group.size() < 2 || group.front() != '(' || group.back() != ')')
        return Error::from("\"or\" must be a list in parentheses");
    group = group.substr(1, group.size() - 2);
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t at = 0;
    while (at <= group.size()) {
        // column.operator.
        std::size_t first = group.find('.', at);
        // A missing first dot is passed on as `npos`, so one test covers both dots. An empty
        // group, `()`, is refused by it too.
        std::size_t second = first == std::string_view::npos ? first : group.find('.', first + 1);
        if (second == std::string_view::npos)
            return Error::from("\"or\" holds an item without a column and an operator");
        std::string column(group.substr(at, first - at));
        // Keeps the second dot. In `style.ilike.x`, `first` is 5 and `second` is 11, so the six
        // characters `ilike.` are taken and the value is appended, giving the form `add_filter`
        // splits.
        std::string condition(group.substr(first + 1, second - first));
        at = second + 1;
        // The dots are searched for across commas, so an incomplete item runs into the next one:
        // `style,message.ilike.x` yields the column `style,message`, and its comma gives it away.
        if (column.find_first_of("(),\"") != std::string::npos || condition.find_first_of("(),\"") != std::string::npos)
            return Error::from("\"or\" holds nested groups or a malformed item");
        if (at < group.size() && group[at] == '"') {
            bool closed = false;
            for (++at; at < group.size(); ++at) {
                char c = group[at];
                if (c == '\\' && at + 1 < group.size()) {
                    // An escaped quote does not end the value. This removes one level of
                    // backslashes and `like_pattern` reads another, so a literal percent sign is
                    // written `\\%` within quotes.
                    condition += group[++at];
                } else if (c == '"') {
                    closed = true;
                    ++at;
                    break;
                } else {
                    condition += c;
                }
            }
            // Only a comma or the end of the group may follow the closing quote, so `"x"y` is
            // refused.
            if (!closed || (at < group.size() && group[at] != ','))
                return Error::from("\"or\" holds a quoted value that is not closed where it should be");
        } else {
            auto end = group.find(',', at);
            auto value = group.substr(at, end == std::string_view::npos ? group.size() - at : end - at);
            if (value.find_first_of("()\"") != std::string_view::npos)
                return Error::from("\"or\" holds a value with parentheses or quotes that is not in double quotes");
            condition += value;
            at += value.size();
        }
        items.emplace_back(std::move(column), std::move(condition));
        if (at >= group.size())
            break;
        ++at; // the comma
        if (at == group.size())
            return Error::from("\"or\" ends with a comma");
    }
    return items;
}

} // namespace

char const* column_name(MessageColumn column)
{
    for (auto const& named : named_columns) {
        if (named.column == column)
            return named.name.data();
    }
    // A column added to the enum without a row in the table would come out as `id`.
    return "id";
}

// Rewrites a request's pattern for SQL LIKE with backslash as the escape character. `a*b` becomes
// `a%b`, `\*` becomes a plain `*`, `50\%` stays as it is, and a single backslash at the very end
// is doubled.
std::string like_pattern(std::string const& grammar_pattern)
{
    std::string pattern;
    pattern.reserve(grammar_pattern.size());
    auto literal = [&](char c) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    };
    for (std::size_t i = 0; i < grammar_pattern.size(); ++i) {
        char c = grammar_pattern[i];
        if (c == '\\' && i + 1 < grammar_pattern.size())
            literal(grammar_pattern[++i]);
        else if (c == '*')
            pattern += '%';
        else if (c == '\\')
            literal(c);
        else
            pattern += c; // `%` and `_` stay wildcards, as in SQL
    }
    return pattern;
}

Result<MessageRequest> parse_message_request(std::vector<std::pair<std::string, std::string>> const& parameters)
{
    MessageRequest request;
    bool selected = false;
    // When a parameter is repeated, text filters add up, while a later `select`, `order`, `limit`
    // or `offset` replaces the earlier one.
    for (auto const& [name, value] : parameters) {
        if (name == "select") {
            request.columns = TRY(parse_select(value));
            selected = true;
        } else if (name == "order") {
            request.query.order = TRY(parse_order(value));
        } else if (name == "limit") {
            request.query.limit = TRY(whole_number(name, value));
        } else if (name == "offset") {
            request.query.offset = TRY(whole_number(name, value));
        } else if (name == "or") {
            // All group matches share the one `any_of` list, so a second group would widen the
            // first instead of being a condition of its own.
            if (!request.query.any_of.empty())
                return Error::from("only one \"or\" group is offered");
            for (auto const& [column, condition] : TRY(parse_group(value)))
                TRY(add_filter(column, condition, request.query, true));
        } else {
            TRY(add_filter(name, value, request.query, false));
        }
        if (request.query.all_of.size() + request.query.any_of.size() > max_text_filters)
            return Error::from("a request may carry at most " + std::to_string(max_text_filters)
                + " text filters, in and outside its \"or\" group together");
    }
    // Empty text is read as `*`, which cannot fail, so the result is released without a check.
    if (!selected)
        request.columns = parse_select("").release_value();
    return request;
}

} // namespace quorvel::server
