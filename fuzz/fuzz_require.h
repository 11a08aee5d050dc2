#pragma once

namespace quorvel::fuzz {

// A property that does not hold ends the run the way libFuzzer reports a crash, with the input saved.
inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace quorvel::fuzz
