/*
 * Converts between Style and its wire text by searching one table in both directions, so the two
 * conversions cannot disagree.
 */
#include "engine/rewrite_engine.h"

#include <array>
#include <utility>

namespace quorvel::server {

namespace {

// A new style needs a row here and a larger array size; without a row, style_value answers
// "neutral".
constexpr std::array<std::pair<Style, std::string_view>, 8> style_values{ {
    { Style::Professional, "professional" },
    { Style::Casual, "casual" },
    { Style::Aggressive, "aggressive" },
    { Style::Neutral, "neutral" },
    { Style::Funny, "funny" },
    { Style::Crazy, "crazy" },
    { Style::Business, "business" },
    { Style::Exaggerated, "exaggerated" },
} };

}

std::optional<Style> style_from_value(std::string_view value)
{
    for (auto const& [style, text] : style_values) {
        // The match is exact, so "Casual" yields nullopt.
        if (text == value)
            return style;
    }
    return std::nullopt;
}

std::string_view style_value(Style style)
{
    for (auto const& [candidate, text] : style_values) {
        if (candidate == style)
            return text;
    }
    return "neutral";
}

} // namespace quorvel::server
