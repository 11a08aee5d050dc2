#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

// The one shape of every answer the page gets, {"ok":<bool>,"value":<JSON>}, whichever end makes it:
// the host's dispatch, or the page socket's ends for what never reached it. Header-only and
// without a JSON library, so that the web extension carries nothing more.
namespace quorvel::bridge {

// `value` is JSON text already.
inline std::string answer_envelope(bool ok, std::string_view value)
{
    std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    out.append(value);
    out += '}';
    return out;
}

// A failure whose message is plain text: quotes, backslashes and control characters escaped.
inline std::string failure_envelope(std::string_view message)
{
    std::string value = "\"";
    for (char c : message) {
        if (c == '"' || c == '\\') {
            value += '\\';
            value += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::array<char, 8> escaped{};
            (void)std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
            value += escaped.data();
        } else {
            value += c;
        }
    }
    value += '"';
    return answer_envelope(false, value);
}

} // namespace quorvel::bridge
