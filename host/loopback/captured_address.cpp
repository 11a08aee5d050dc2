#include "loopback/captured_address.h"

#include <cstdint>
#include <memory>

#include <curl/curl.h>

namespace quorvel::loopback {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

} // namespace

std::string decode_utf8_lossy(std::string_view bytes)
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
        while (length < expected && position + length < bytes.size()) {
            auto next = static_cast<std::uint8_t>(bytes[position + length]);
            bool fits = length == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!fits)
                break;
            ++length;
        }
        if (expected != 0 && length == expected)
            text.append(bytes.substr(position, length));
        else
            text += replacement_character;
        position += length;
    }
    return text;
}

Result<void> check_absolute_url(std::string const& text)
{
    // The parser reads a C string: a NUL inside would hide the rest of the text from it.
    if (text.find('\0') != std::string::npos)
        return Error::from(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle)
        return Error::from(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // Any scheme is an address; only its form is checked here.
    auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return Error::from(curl_url_strerror(code));
    return {};
}

} // namespace quorvel::loopback
