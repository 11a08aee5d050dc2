#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::server {

// The eight writing styles the client offers; the wire values are their lower-case names.
enum class Style { Professional, Casual, Aggressive, Neutral, Funny, Crazy, Business, Exaggerated };

std::optional<Style> style_from_value(std::string_view value);
std::string_view style_value(Style style);

// A style of the user's own, built on one of the eight. Its instructions are the user's wishes for tone and
// wording; engines that cannot follow them rewrite in the base style.
struct CustomStyle {
    std::string name;
    std::string instructions;
};

// One rewrite as the product API receives it. Empty optional texts mean "not sent".
struct RewriteRequest {
    std::string message;
    Style style{ Style::Neutral };
    bool fact_check{ false };
    std::string additional_context;
    std::string not_helpful_context;
    std::string previous_response;
    std::optional<CustomStyle> custom_style{};
};

struct WordImprovement {
    std::string previous_word; // a word or phrase that occurs in the request's message
    std::string improvement; // one line saying what changed and why
};

struct RewriteResult {
    std::string generated_text;
    std::vector<WordImprovement> words;
    std::string user_style; // measured traits of the user's own text
    // What could and could not be checked; empty when fact checking was not asked for.
    std::string fact_check;
    int tokens_used{ 0 };
};

// Turns a message into its rewrite. Implementations must be safe to call from several threads.
class RewriteEngine {
public:
    virtual ~RewriteEngine() = default;
    virtual Result<RewriteResult> rewrite(RewriteRequest const& request) = 0;
};

} // namespace quorvel::server
