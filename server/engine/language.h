#pragma once

#include <string>
#include <string_view>

namespace quorvel::server {

// What the language detector makes of a text.
struct TextLanguage {
    std::string code; // e.g. "en", "de"; "un" when it cannot tell
    std::string name; // e.g. "English", "German", for messages to the user
    bool reliable{ false }; // false for short, mixed or invalid UTF-8 text
    std::string runner_up; // the next most likely language's code, or empty
};

TextLanguage detect_language(std::string_view text);

// Both were told reliably and they are not the same language (nor each other's runner-up, which keeps
// close pairs such as Norwegian and Danish from counting as a change).
bool reliably_different(TextLanguage const& first, TextLanguage const& second);

inline bool reliably_not_english(TextLanguage const& language)
{
    return language.reliable && language.code != "en";
}

} // namespace quorvel::server
