/*
 * Maps styles to and from their wire names through one table, and gives engines that produce a
 * whole answer at once a way to stream it. The default streaming calls rewrite() first, so an
 * error there ends it before the sink gets a piece.
 */
#include "engine/rewrite_engine.h"

#include <array>
#include <utility>

namespace quorvel::server {

namespace {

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
    // Reached only by a Style value that has no row in the table.
    return "neutral";
}

Result<RewriteResult> RewriteEngine::rewrite_streamed(RewriteRequest const& request, RewriteSink& sink)
{
    auto result = TRY(rewrite(request));
    std::string_view text = result.generated_text;
    // A word and the space after it a piece, as a model would send them.
    while (!text.empty()) {
        if (sink.stopped())
            return Error::from(std::string(rewrite_stopped));
        // Leading spaces are skipped before the search, so every pass takes at least one byte: "
        // hi there" goes out as "  hi " and "there". Cuts fall just after an ASCII space or at the
        // end, so no UTF-8 character is split.
        auto end = text.find(' ', text.find_first_not_of(' '));
        end = end == std::string_view::npos ? text.size() : end + 1;
        sink.piece(text.substr(0, end));
        text.remove_prefix(end);
    }
    return result;
}

} // namespace quorvel::server
