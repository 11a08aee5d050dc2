// Shortcut text comes from the page: the parser must answer every input with a value
// or an error, and treat letters without regard to case.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/accelerator.h"

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer looks for.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string text(reinterpret_cast<char const*>(data), size);
    auto parsed = quorvel::bridge::parse_accelerator(text);

    std::string lower = text;
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto parsed_lower = quorvel::bridge::parse_accelerator(lower);
    if (parsed.is_ok() != parsed_lower.is_ok())
        __builtin_trap();
    if (parsed.is_ok()) {
        auto const& value = parsed.value();
        if (!(value == parsed_lower.value()))
            __builtin_trap();
        if (value.registrable && value.key.empty())
            __builtin_trap();
        if (text.find("++") != std::string::npos)
            __builtin_trap();
    } else if (parsed.error().message.empty()) {
        __builtin_trap();
    }
    return 0;
}
