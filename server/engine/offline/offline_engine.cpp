/*
 * Rewrites a message without any model service, using phrase tables and sentence rules.
 * OfflineEngine::rewrite refuses messages that are too long, measures the style, runs the fact
 * check if asked, and returns early for blank or reliably non-English text. Otherwise a Rewrite
 * object, which tokenizes the message and chooses the phrase sets once, produces one or more
 * drafts. When the user wants another take, drafts with different settings are tried until one
 * differs from the previous response.
 */
#include "engine/offline/offline_engine.h"

#include "engine/language.h"
#include "engine/offline/context_hints.h"
#include "engine/offline/fact_checker.h"
#include "engine/offline/phrasebook.h"
#include "engine/offline/sentence_shaping.h"
#include "engine/offline/style_traits.h"
#include "engine/offline/substitution.h"
#include "engine/offline/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvel::server {

namespace {

using namespace offline;

struct Draft {
    std::string text;
    std::vector<WordImprovement> words;
};

// What one attempt at the rewrite uses; a retry after "not helpful" varies these.
struct Attempt {
    // Passed to both the substitution and the sentence shaping, so one number varies both.
    int variant{ 0 };
    bool substitutions{ true };
    bool shaping{ true };
};

// Gives the same value for the same bytes in any run, which std::hash does not promise. The
// multiplication wraps, as unsigned arithmetic may, and the cast keeps bytes above 0x7F from being
// sign-extended.
std::uint64_t fingerprint(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (char const c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// True only if the text has ’ and no plain apostrophe; text with both kinds, or with neither,
// gives false.
bool uses_typographic_apostrophe(std::string_view text)
{
    return text.find("\xE2\x80\x99") != std::string_view::npos && text.find('\'') == std::string_view::npos;
}

// Counts bytes, not characters, of the request's texts and the generated one, at four to a token,
// rounded up: 10 bytes give 13 / 4 = 3. The minimum is 1.
int estimate_tokens(RewriteRequest const& request, RewriteResult const& result)
{
    std::size_t const characters = request.message.size() + request.additional_context.size()
        + request.not_helpful_context.size() + request.previous_response.size() + result.generated_text.size();
    return static_cast<int>(std::max<std::size_t>(1, (characters + 3) / 4));
}

// Keeps a reference to the request, which must therefore outlive it. After construction nothing
// changes, so draft() can be called repeatedly with different attempts.
class Rewrite {
public:
    explicit Rewrite(RewriteRequest const& request)
        : m_request(request)
        , m_tokens(tokenize(request.message))
        , m_hints(read_context_hints(request.additional_context, request.not_helpful_context))
    {
        // The user's own instructions come first: where they and the style both apply, theirs decides.
        if (m_hints.concise)
            m_sets.push_back(&concise_phrases());
        if (m_hints.tone == Tone::Formal)
            m_sets.push_back(&formal_phrases());
        if (m_hints.tone == Tone::Informal)
            m_sets.push_back(&informal_phrases());
        // A style's contractions must not undo the tone the user asked for (casual style for a formal reader).
        m_style = style_phrases(request.style);
        // A formal tone takes out the table that forms contractions, an informal one the table
        // that expands them. The table is found by its address in m_style, this object's own copy
        // of the style's phrases.
        PhraseTable const* against_tone = m_hints.tone == Tone::Formal ? &contraction_forming_table()
            : m_hints.tone == Tone::Informal                           ? &contraction_expansion_table()
                                                                       : nullptr;
        std::erase(m_style.tables, against_tone);
        m_sets.push_back(&m_style);
    }

    // m_sets holds a pointer to this object's own m_style; a copy would go on pointing into the
    // original.
    Rewrite(Rewrite const&) = delete;
    Rewrite& operator=(Rewrite const&) = delete;

    std::vector<Token> const& tokens() const { return m_tokens; }

    Draft draft(Attempt const& attempt) const
    {
        SubstitutionOptions const options{ attempt.variant, uses_typographic_apostrophe(m_request.message) };
        // Turning substitutions off passes no phrase sets, but substitute still runs, because it
        // supplies the pieces for shaping and joining.
        std::span<PhraseSet const* const> const sets
            = attempt.substitutions ? std::span<PhraseSet const* const>(m_sets) : std::span<PhraseSet const* const>();
        Substitution substitution = substitute(m_request.message, m_tokens, sets, options);
        if (attempt.shaping) {
            // Works on the pieces in place. The fingerprint depends on the message alone, so it is
            // the same for each attempt and only the variant differs.
            shape_sentences(substitution.pieces,
                ShapingOptions{ m_request.style, attempt.variant, m_hints.tone == Tone::Formal, m_hints.concise,
                    fingerprint(m_request.message) });
        }
        return Draft{ join_pieces(substitution.pieces), std::move(substitution.words) };
    }

private:
    RewriteRequest const& m_request;
    std::vector<Token> m_tokens;
    ContextHints m_hints;
    PhraseSet m_style;
    std::vector<PhraseSet const*> m_sets;
};

} // namespace

Result<RewriteResult> OfflineEngine::rewrite(RewriteRequest const& request)
{
    if (request.message.size() > max_message_bytes) {
        return Error::from("The message is too long to rewrite offline (" + std::to_string(request.message.size())
            + " bytes; the limit is " + std::to_string(max_message_bytes) + ").");
    }

    Rewrite const rewrite(request);
    RewriteResult result;
    result.user_style = describe_style(measure_style(rewrite.tokens()));
    // all_of is true for no tokens at all, so an empty message counts as blank as well.
    bool const blank = std::all_of(rewrite.tokens().begin(), rewrite.tokens().end(),
        [](Token const& token) { return token.kind == TokenKind::Space; });
    // Done before the early returns below, so blank and non-English messages get their fact check
    // result too.
    if (request.fact_check)
        result.fact_check
            = blank ? "Nothing to check: the message is empty." : check_facts(request.message, rewrite.tokens());
    if (blank) {
        result.tokens_used = estimate_tokens(request, result);
        return result;
    }

    // The phrasebooks and sentence rules are English ones; in another language they would only do harm.
    if (auto const language = detect_language(request.message); reliably_not_english(language)) {
        result.generated_text = request.message;
        result.user_style = "The built-in engine only rewrites English, and this message seems to be in "
            + language.name + ", so it is left as it is.";
        result.tokens_used = estimate_tokens(request, result);
        return result;
    }

    Draft draft;
    // Either a complaint or an earlier response is enough to ask for a different wording.
    bool const another_take = !request.not_helpful_context.empty() || !request.previous_response.empty();
    if (!another_take) {
        draft = rewrite.draft(Attempt{});
    } else {
        // Alternative wordings first, then the usual one, then lighter rewrites; the first that differs wins.
        static constexpr std::array<Attempt, 5> attempts{ {
            { 1, true, true },
            { 2, true, true },
            { 0, true, true },
            { 0, true, false },
            { 0, false, true },
        } };
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            Draft candidate = rewrite.draft(attempts[i]);
            // The first candidate is always kept, so there is a draft even if no attempt differs
            // from the previous response. Later ones replace it only when they differ, which also
            // ends the loop. With no previous response, the first draft that has any text wins.
            if (i == 0 || candidate.text != request.previous_response)
                draft = std::move(candidate);
            if (draft.text != request.previous_response)
                break;
        }
    }
    result.generated_text = std::move(draft.text);
    result.words = std::move(draft.words);
    // Comes after the text has been moved into the result, since the estimate includes its length.
    result.tokens_used = estimate_tokens(request, result);
    return result;
}

} // namespace quorvel::server
