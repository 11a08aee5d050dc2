#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace quorvel::writing_model {

// Which model the app's own server rewrites with. Never holds a key: that stays in the keyring.
struct ModelChoice {
    // "builtin", "ollama", "local" or "service".
    std::string kind{ "builtin" };
    // Ollama: its address (http://127.0.0.1:11434); the others: the OpenAI-compatible base (…/v1).
    std::string base_url;
    std::string model;

    bool operator==(ModelChoice const&) const = default;
};

// The choice as the page sends it; refuses an unknown kind, a base that is not http(s) and a
// model choice without a model.
Result<ModelChoice> choice_from(std::string kind, std::string base_url, std::string model);
Json choice_json(ModelChoice const& choice);

// `$XDG_CONFIG_HOME/<bundle id>/writing-model.json` (or `~/.config/...`).
std::filesystem::path choice_file(std::string const& bundle_id);
// A missing file is the built-in engine; an unreadable or damaged one is an error.
Result<ModelChoice> read_choice(std::filesystem::path const& file);
// Written whole: a temporary file beside it, renamed into place.
Result<void> write_choice(std::filesystem::path const& file, ModelChoice const& choice);

// The OpenAI-compatible base the chat requests go to (Ollama's is its address + "/v1").
std::string chat_base(ModelChoice const& choice);
// Whether rewrites with this choice take the saved key.
bool uses_key(ModelChoice const& choice);
// The server's flags for the choice: none for the built-in engine.
std::vector<std::string> server_arguments(ModelChoice const& choice);

} // namespace quorvel::writing_model
