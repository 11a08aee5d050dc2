#pragma once

#include "engine/rewrite_engine.h"

namespace quorvel::server {

// Rewrites on this machine from per-style phrasebooks and sentence rules: deterministic, no network, no state,
// so one instance serves every thread.
//
// - additional_context: length and tone hints (see offline/context_hints.h) add phrase sets ahead of the style's.
// - not_helpful_context or previous_response: the user wants another take, so the engine tries the alternative
//   wordings, then a lighter rewrite, and answers with the first that differs from previous_response.
// - fact_check: only arithmetic and calendar statements are worked out; everything else is reported unchecked.
class OfflineEngine final : public RewriteEngine {
public:
    // Messages beyond this are refused rather than rewritten slowly into an answer nobody reads.
    static constexpr std::size_t max_message_bytes = std::size_t{ 256 } * 1024;

    Result<RewriteResult> rewrite(RewriteRequest const& request) override;
};

} // namespace quorvel::server
