/*
 * Tells the language of a text with CLD2 and decides whether two such results really differ.
 * detect_language starts from an "unknown" result and fills it in only when the detector names a
 * language; reliably_different then works on two finished results alone. Nothing is kept between
 * calls.
 */
#include "engine/language.h"

// The detector's header uses FILE without including its declaration.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <cctype>
#include <climits>

namespace quorvel::server {

namespace {

std::string readable_name(CLD2::Language language)
{
    // The detector names languages in capitals ("ENGLISH"); "English" reads better in a sentence.
    std::string name = CLD2::LanguageName(language);
    // "SCOTS_GAELIC" becomes "Scots gaelic": only the very first letter stays a capital.
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        name[i] = name[i] == '_' ? ' ' : static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return name;
}

} // namespace

TextLanguage detect_language(std::string_view text)
{
    TextLanguage result{ "un", "Unknown", false, {} };
    // The detector takes the length as an int, so a longer text would not survive the cast below.
    if (text.size() > INT_MAX)
        return result;
    // No hints: the text alone decides.
    CLD2::CLDHints const hints{ nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE };
    CLD2::Language top[3] = { CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE };
    int percent[3] = {};
    double scores[3] = {};
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    // The text is passed as plain text, not HTML. This variant checks the UTF-8 itself and answers
    // UNKNOWN_LANGUAGE when it is invalid, so valid_prefix need not be read.
    auto language = CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints, 0,
        top, percent, scores, nullptr, &text_bytes, &reliable, &valid_prefix);
    if (language == CLD2::UNKNOWN_LANGUAGE)
        return result;
    result.code = CLD2::LanguageCode(language);
    result.name = readable_name(language);
    result.reliable = reliable;
    // Takes the first candidate that is neither the chosen language nor a filler: Norwegian chosen
    // from Norwegian, Danish, unknown gives "da".
    for (auto candidate : top) {
        if (candidate != language && candidate != CLD2::UNKNOWN_LANGUAGE) {
            result.runner_up = CLD2::LanguageCode(candidate);
            break;
        }
    }
    return result;
}

bool reliably_different(TextLanguage const& first, TextLanguage const& second)
{
    // The runner-up is checked both ways because often just one side names the other.
    return first.reliable && second.reliable && first.code != second.code && first.code != second.runner_up
        && second.code != first.runner_up;
}

} // namespace quorvel::server
