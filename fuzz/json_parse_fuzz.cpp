// Every request of the page and every store file is read by the fast parser: for any input it must
// give what Json::parse gives, down to the kind of each number, or fail with the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/json_typed_dump.h"
#include "fuzz/fuzz_require.h"

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer looks for.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    auto const fast = quorvel::testing_support::parse_outcome(
        [](std::string const& input) { return quorvel::parse_json(input); }, text);
    auto const reference = quorvel::testing_support::parse_outcome(
        [](std::string const& input) { return quorvel::Json::parse(input); }, text);
    quorvel::fuzz::require(fast == reference);
    return 0;
}
