#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "writing_model/model_choice.h"

namespace quorvel::writing_model {

// One HTTP exchange's outcome: status 0 when nothing answered (`transport` says why).
struct HttpAnswer {
    long status{ 0 };
    std::string body;
    std::string transport;
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{ 3000 };
    std::chrono::milliseconds whole{ 20000 };
};

// A GET, or a POST of JSON when `body` is given; `key` goes as a Bearer token.
HttpAnswer http_exchange(std::string const& url, std::optional<std::string> const& body,
    std::optional<std::string> const& key, HttpTimeouts timeouts);

// What the page lists: {reachable, version (Ollama), models: [{name, size}], problem}.
Json list_models(ModelChoice const& where, std::optional<std::string> const& key, HttpTimeouts timeouts = {});
// One tiny chat request: {ok, text} with "Answered in 0.4 s by <model>" or what went wrong.
Json test_model(ModelChoice const& choice, std::optional<std::string> const& key, HttpTimeouts timeouts = {});

// In plain words, what a failed answer from `url` means (model named for "not found").
std::string describe_failure(HttpAnswer const& answer, std::string const& url, std::string const& model);
// The models of an Ollama /api/tags answer or an OpenAI-compatible /models answer; null when it is neither.
std::optional<Json> read_model_list(std::string const& body);

} // namespace quorvel::writing_model
