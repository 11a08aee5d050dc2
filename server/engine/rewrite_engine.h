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

// Where a rewrite goes while it is being written: its text in pieces, as the engine gets them.
class RewriteSink {
public:
    virtual ~RewriteSink() = default;
    // The next piece of generatedText; pieces are whole UTF-8 characters.
    virtual void piece(std::string_view text) = 0;
    // The pieces sent so far are void: the rewrite is being written again (another answer format, another try).
    virtual void start_over() = 0;
    // The reader has gone; the engine stops asking the model as soon as it sees this.
    virtual bool stopped() const = 0;
};

// Turns a message into its rewrite. Implementations must be safe to call from several threads.
class RewriteEngine {
public:
    virtual ~RewriteEngine() = default;
    virtual Result<RewriteResult> rewrite(RewriteRequest const& request) = 0;
    // The same rewrite, its text sent to `sink` as it comes. Engines that write the whole answer at once send it
    // word by word when it is done.
    virtual Result<RewriteResult> rewrite_streamed(RewriteRequest const& request, RewriteSink& sink);
};

// The message of the error a stopped rewrite ends with.
inline constexpr std::string_view rewrite_stopped = "The rewrite was stopped";

} // namespace quorvel::server
