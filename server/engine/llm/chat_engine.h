#pragma once

#include "engine/rewrite_engine.h"

#include <string>

namespace quorvel::server {

// Where the OpenAI-compatible chat endpoint lives and how to talk to it.
struct ChatEngineSettings {
    std::string base_url; // e.g. "https://api.example.com/v1"; "/chat/completions" is appended
    std::string model;
    std::string api_key; // empty: no Authorization header (local servers often need none)
    long timeout_seconds = 60;
};

// Rewrites by asking a chat-completions endpoint for a JSON answer and checking that answer before it reaches the
// client. Each call uses its own connection, so one engine serves many threads.
class ChatEngine final : public RewriteEngine {
public:
    explicit ChatEngine(ChatEngineSettings settings);

    Result<RewriteResult> rewrite(RewriteRequest const& request) override;

private:
    ChatEngineSettings m_settings;
    std::string m_endpoint;
};

} // namespace quorvel::server
