#pragma once

#include "engine/llm/chat_transport.h"
#include "engine/rewrite_engine.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvel::server {

// Where the OpenAI-compatible chat endpoint lives and how to talk to it.
struct ChatEngineSettings {
    std::string base_url; // e.g. "https://api.example.com/v1"; "/chat/completions" is appended
    std::string model;
    std::string api_key; // empty: no Authorization header (local servers often need none)
    std::chrono::milliseconds connect_timeout{ std::chrono::seconds(10) };
    std::chrono::milliseconds answer_timeout{ std::chrono::seconds(120) }; // the whole exchange, connecting included
    // The most tokens an answer may take; a short message asks for fewer.
    int max_tokens_cap{ 8192 };
};

// How the answer's JSON shape is asked for, strictest first. Servers differ: some refuse the schema form, some
// accept it and ignore it; a format that fails gives way to the next.
enum class AnswerFormat { JsonSchema, JsonObject, Unconstrained };

// Which answer format worked for each endpoint (URL and model), and whether it wants its token limit as
// max_completion_tokens (some models refuse max_tokens), and whether it refuses to stream. One table for the process,
// so an engine made again for changed settings does not search again.
class AnswerFormats {
public:
    AnswerFormat first_to_try(std::string const& endpoint) const;
    void remember(std::string const& endpoint, AnswerFormat format);
    bool wants_completion_tokens(std::string const& endpoint) const;
    void remember_completion_tokens(std::string const& endpoint);
    bool refuses_streaming(std::string const& endpoint) const;
    void remember_refuses_streaming(std::string const& endpoint);

    static std::shared_ptr<AnswerFormats> const& shared();

private:
    struct Habits {
        AnswerFormat format{ AnswerFormat::JsonSchema };
        bool completion_tokens{ false };
        bool no_streaming{ false };
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Habits> m_habits;
};

// Rewrites by asking a chat-completions endpoint for a JSON answer and checking that answer before it reaches the
// client. Each call uses its own connection, so one engine serves many threads.
class ChatEngine final : public RewriteEngine {
public:
    explicit ChatEngine(ChatEngineSettings settings, RetryClock clock = RetryClock::real(),
        std::shared_ptr<AnswerFormats> formats = AnswerFormats::shared());

    Result<RewriteResult> rewrite(RewriteRequest const& request) override;
    // The model's answer is streamed, and its generatedText passed on as it grows.
    Result<RewriteResult> rewrite_streamed(RewriteRequest const& request, RewriteSink& sink) override;

private:
    // `language`: the message's language, named again for a model that answered in another; empty at first.
    // `sent`: whether `sink` has pieces of this rewrite already, which another attempt has to void first.
    Result<RewriteResult> ask(RewriteRequest const& request, std::string_view language, RewriteSink& sink, bool& sent);

    ChatEngineSettings m_settings;
    RetryClock m_clock;
    std::shared_ptr<AnswerFormats> m_formats;
    chat::Connection m_connection;
    std::string m_formats_key;
};

} // namespace quorvel::server
