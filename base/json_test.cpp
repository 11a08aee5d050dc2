#include "base/json.h"
#include "base/json_typed_dump.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Whatever the page or a store file sends must come out exactly as Json::parse gives it: values,
// number kinds, member order, repeated names, and the error text for anything it refuses.
TEST(ParseJson, AgreesWithJsonParse)
{
    std::string const large_request
        = R"({"operation":"store|set","success":1,"failure":2,"args":{"value":")" + std::string(10240, 'x') + R"("}})";
    std::string const deep = std::string(2000, '[') + std::string(2000, ']');
    std::string const beyond_kept_parser = '"' + std::string((1 << 20) + 1, 'y') + '"';
    std::vector<std::string> const texts{ large_request, beyond_kept_parser, R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
        R"({"a":1,"b":2,"a":3})",
        // Numbers: the kinds, both ends of 64 bits, and what lies beyond them.
        "0", "-0", R"([0,-0,{"a":[-0]}])", "-0.0", "-1", "1.5e3", "1E-7", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
        "100000000000000000000", "1e308", "1e400", "2.2250738585072014e-308", "0.1", "123456789012345678901234567890.5",
        // Text: escapes, surrogate pairs, raw UTF-8 and what is not.
        R"("\u00e9\ud83d\ude00\n\t\"\\\/")", "\"\xc3\xa9\"", "\"\xff\"", R"("\ud800")", "\"a\tb\"", R"("\u0000")",
        // Whitespace, a byte-order mark, nesting deeper than the fast parser takes.
        " \n\t[ 1 , true , false , null ] \r\n", "\xef\xbb\xbf{\"bom\":1}", deep,
        // Not JSON.
        "", " ", "[1,2", R"({"a" 1})", "[1,]", "01", "+1", "NaN", "tru", "{} {}", "[1] x", "'a'", "\"unterminated" };
    for (auto const& text : texts) {
        auto const fast = testing_support::parse_outcome(parse_json, text);
        auto const reference
            = testing_support::parse_outcome([](std::string const& input) { return Json::parse(input); }, text);
        EXPECT_EQ(fast, reference) << text.substr(0, 80);
    }
}

} // namespace
} // namespace quorvel
