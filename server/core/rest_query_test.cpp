/*
 * Pins how the history table's URL grammar is read. One test hands grammar patterns to
 * like_pattern; the others hand name and value pairs to parse_message_request and look at the
 * columns and query that come back, or at the text of the refusal. The pairs are written as plain
 * text without URL encoding, the form in which the route gets them from httplib. No database and
 * no server take part.
 */
#include "core/rest_query.h"

#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

TEST(RestQuery, LikePatternsKeepEscapedWildcardsLiteral)
{
    // An unescaped `*` turns into `%`, and `\%` keeps its backslash so that LIKE reads a literal
    // percent. `\*` loses its backslash, since `*` means nothing to LIKE. In `50%_off` the bare
    // `%` and `_` pass through and still act as wildcards. A lone backslash at the end is doubled,
    // because LIKE needs a character after its escape.
    struct Case {
        char const* grammar;
        char const* sql;
    } const cases[] = {
        { "*word*", "%word%" },
        { R"(*100\%*)", R"(%100\%%)" },
        { R"(*snake\_case*)", R"(%snake\_case%)" },
        { R"(*back\\slash*)", R"(%back\\slash%)" },
        { R"(*a\*b*)", "%a*b%" },
        { "it's \"quoted\"", "it's \"quoted\"" },
        { "50%_off", "50%_off" },
        { R"(trailing\)", R"(trailing\\)" },
    };
    for (auto const& test : cases)
        EXPECT_EQ(like_pattern(test.grammar), test.sql) << test.grammar;
}

TEST(RestQuery, TheHistoryScreensRequestIsRead)
{
    // The quoted pattern is unescaped twice. The group's quoting goes first and turns `\"50\\%\"`
    // into `"50\%"`; like_pattern then keeps `\%` as a literal percent. The comma and parentheses
    // inside the quotes belong to the pattern and do not split or close the group.
    auto parsed = parse_message_request({
        { "select", "id,style,message,generated_text,created_at" },
        { "order", "created_at.desc" },
        { "limit", "20" },
        { "offset", "40" },
        { "or", R"((message.ilike."*it's, \"50\\%\" (off)*",generated_text.ilike.*plain*))" },
    });
    ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
    auto const& request = parsed.value();
    std::vector<MessageColumn> columns{ MessageColumn::Id, MessageColumn::Style, MessageColumn::Message,
        MessageColumn::GeneratedText, MessageColumn::CreatedAt };
    EXPECT_EQ(request.columns, columns);
    // Sizes are asserted before elements are read, so a wrong count ends the test instead of
    // indexing past the end.
    ASSERT_EQ(request.query.order.size(), 1U);
    EXPECT_EQ(request.query.order[0].column, MessageColumn::CreatedAt);
    EXPECT_TRUE(request.query.order[0].descending);
    EXPECT_EQ(request.query.limit, 20);
    EXPECT_EQ(request.query.offset, 40);
    ASSERT_EQ(request.query.any_of.size(), 2U);
    EXPECT_EQ(request.query.any_of[0].column, MessageColumn::Message);
    EXPECT_EQ(request.query.any_of[0].like_pattern, R"(%it's, "50\%" (off)%)");
    EXPECT_EQ(request.query.any_of[1].column, MessageColumn::GeneratedText);
    EXPECT_EQ(request.query.any_of[1].like_pattern, "%plain%");
    // Both filters came through `or`, so they belong in any_of and nothing may spill into all_of.
    EXPECT_TRUE(request.query.all_of.empty());
    EXPECT_FALSE(request.query.id);
}

TEST(RestQuery, AsManyOrderTermsAndFiltersAsTheCapAllow)
{
    // Four order terms, and two filters of their own plus four in the group: 2 + 4 = 6. Both
    // numbers sit exactly on their caps, which shows that the caps are inclusive.
    auto parsed = parse_message_request(
        { { "order", "id,style.desc,message,created_at.asc" }, { "message", "ilike.a" }, { "style", "ilike.b" },
            { "or",
                "(message.ilike.c,generated_text.ilike.d,"
                "style.ilike.e,message.ilike.f)" } });
    ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value().query.order.size(), max_order_terms);
    EXPECT_EQ(parsed.value().query.all_of.size() + parsed.value().query.any_of.size(), max_text_filters);
}

TEST(RestQuery, FiltersOutsideAGroup)
{
    auto parsed = parse_message_request({ { "id", "eq.17" }, { "style", "ilike.casual" } }).release_value();
    EXPECT_EQ(parsed.query.id, 17);
    // Two filters were given but one is counted here: the id goes to its own field and not to
    // all_of.
    ASSERT_EQ(parsed.query.all_of.size(), 1U);
    EXPECT_EQ(parsed.query.all_of[0].column, MessageColumn::Style);
    // No select means every column.
    EXPECT_EQ(parsed.columns.size(), 6U);
}

TEST(RestQuery, MalformedRequestsAreRefusedWithTheirReason)
{
    // `reason` is a fragment searched for in the message, so the words around it may change
    // freely. The unknown column reasons begin with `column `, the start by which the route picks
    // its error code.
    struct Case {
        char const* name;
        Parameters parameters;
        char const* reason;
    } const cases[] = {
        { "unknown column in select", { { "select", "id,secret" } }, "column messages.secret does not exist" },
        { "unknown order column", { { "order", "user_id.desc" } }, "column messages.user_id does not exist" },
        { "unknown order modifier", { { "order", "created_at.sideways" } }, "unknown modifier" },
        { "negative limit", { { "limit", "-1" } }, "whole number" },
        { "limit with text", { { "limit", "20; DROP" } }, "whole number" },
        { "id that is not a number", { { "id", "eq.1 OR 1=1" } }, "whole number" },
        { "operator not offered", { { "message", "eq.hi" } }, "not offered" },
        { "filter on an unknown column", { { "user_id", "eq.someone" } }, "does not exist" },
        { "group without parentheses", { { "or", "message.ilike.*a*" } }, "parentheses" },
        { "empty group", { { "or", "()" } }, "without a column" },
        { "id inside a group", { { "or", "(id.eq.1,message.ilike.*a*)" } }, "not offered" },
        { "nested group", { { "or", "(and(message.ilike.a,style.ilike.b))" } }, "malformed" },
        { "unquoted parenthesis", { { "or", "(message.ilike.*a)b*)" } }, "double quotes" },
        { "unclosed quote", { { "or", R"((message.ilike."*a*))" } }, "not closed" },
        { "text after a quote", { { "or", R"((message.ilike."*a*"x))" } }, "not closed" },
        { "trailing comma", { { "or", "(message.ilike.*a*,)" } }, "comma" },
        { "two groups", { { "or", "(message.ilike.a)" }, { "or", "(style.ilike.b)" } }, "one \"or\"" },
        { "five order terms", { { "order", "id,style.desc,message,created_at.asc,tokens_used" } },
            "at most 4 columns" },
        { "seven filters in a group",
            { { "or",
                "(message.ilike.a,message.ilike.b,message.ilike.c,message.ilike.d,"
                "message.ilike.e,message.ilike.f,message.ilike.g)" } },
            "at most 6 text filters" },
        { "seven filters in all",
            { { "message", "ilike.a" }, { "message", "ilike.b" }, { "style", "ilike.c" }, { "style", "ilike.d" },
                { "generated_text", "ilike.e" }, { "or", "(message.ilike.f,style.ilike.g)" } },
            "at most 6 text filters" },
    };
    // The last case has five filters of their own and two in the group. Neither list passes six
    // alone, so the refusal shows that the cap is on their sum.
    for (auto const& test : cases) {
        auto parsed = parse_message_request(test.parameters);
        // A request that is wrongly accepted has no error to read, so the test ends here and the
        // cases after it do not run.
        ASSERT_TRUE(parsed.is_error()) << test.name;
        EXPECT_NE(parsed.error().message.find(test.reason), std::string::npos)
            << test.name << ": " << parsed.error().message;
    }
}

} // namespace
} // namespace quorvel::server
