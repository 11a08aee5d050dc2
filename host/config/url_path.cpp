#include "config/url_path.h"

#include <cstdint>

namespace quorvel::config {

namespace {

// Gives 0 to 15, or -1 for a character that isn't a hex digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 (RFC 3629 table).
std::size_t valid_sequence_length(std::string_view bytes)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    auto continuation = [&](std::size_t i, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
        return i < bytes.size() && byte(i) >= low && byte(i) <= high;
    };
    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead == 0xE0)
        return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return continuation(1) && continuation(2) ? 3 : 0;
    if (lead == 0xED)
        return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    if (lead == 0xF0)
        return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead == 0xF4)
        return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

// The maximal subpart of an ill-formed sequence, so that one broken character gives
// one U+FFFD (the substitution practice the Unicode standard recommends).
std::size_t broken_sequence_length(std::string_view bytes)
{
    auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::size_t expected = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        expected = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        expected = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        expected = 4;

    std::size_t length = 1;
    while (length < expected && length < bytes.size()) {
        auto next = static_cast<std::uint8_t>(bytes[length]);
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (length == 1) {
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
            else if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        if (next < low || next > high)
            break;
        ++length;
    }
    return length;
}

} // namespace

std::string sanitize_utf8(std::string_view bytes)
{
    std::string output;
    output.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t length = valid_sequence_length(bytes);
        if (length > 0) {
            output.append(bytes.substr(0, length));
        } else {
            output.append(replacement_character);
            length = broken_sequence_length(bytes);
        }
        bytes.remove_prefix(length);
    }
    return output;
}

std::string percent_decode_utf8(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "/%2" the "%" is at 1 and index 3 is past the
        // end, so it is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, a "/". Decoding is a single pass, so "%252F"
            // becomes "%2F" and no more.
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    // Repair has to wait for the full byte string, since one character may span several escapes,
    // as "%e2%9c%93" does.
    return sanitize_utf8(bytes);
}

} // namespace quorvel::config
