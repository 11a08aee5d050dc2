/*
 * Copies well-formed UTF-8 unchanged and replaces the rest, so the output is valid whatever the
 * input. Each pass of the loop takes one character or one broken piece and moves on by at least
 * one byte.
 */
#include "base/utf8.h"

#include <cstdint>

namespace quorvel {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

} // namespace

std::string sanitize_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        auto lead = static_cast<std::uint8_t>(bytes[position]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++position;
            continue;
        }
        // Zero marks a byte that cannot start a sequence, such as a stray 0x80 or 0xFF; it is
        // replaced alone.
        std::size_t expected = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            expected = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            expected = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            expected = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        }

        // Only the second byte has a narrowed range; the rest are plain continuation bytes.
        std::size_t length = 1;
        // Stops before the first byte that does not fit, leaving it to be read as a new lead: E2
        // 82 41 gives one U+FFFD, then "A".
        while (length < expected && position + length < bytes.size()) {
            auto next = static_cast<std::uint8_t>(bytes[position + length]);
            bool fits = length == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!fits)
                break;
            ++length;
        }
        // A sequence cut off by the end of the input also falls short of expected and becomes one
        // U+FFFD.
        if (expected != 0 && length == expected)
            text.append(bytes.substr(position, length));
        else
            text += replacement_character;
        position += length;
    }
    return text;
}

} // namespace quorvel
