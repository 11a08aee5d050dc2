#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log_sink.h"
#include "bridge/handlers.h"
#include "writing_model/model_choice.h"
#include "writing_model/model_key.h"

namespace quorvel::writing_model {

// Who runs the server the app talks to, as the settings show it.
enum class ServerOwner {
    // Started by this app: it follows the choice.
    Own,
    // A local server of this install that someone started by hand: it keeps its flags.
    ByHand,
    // Another machine's (a team's): it decides.
    Elsewhere,
};

struct ServerLink {
    std::function<ServerOwner()> owner;
    // Starts the app's own server again with the current choice; returns once it answers.
    std::function<void()> restart;
};

// The user's choice of writing model and its key, and what the app's own server is started with.
class WritingModel {
public:
    WritingModel(std::filesystem::path choice_file, std::unique_ptr<KeyVault> keyring, LogSink log);

    // The saved choice; a damaged file counts as the built-in engine (and is logged).
    ModelChoice choice();
    // The flags and the environment entries ("NAME=value") the app's own server gets.
    std::vector<std::string> server_arguments();
    std::vector<std::string> server_environment();

    void link_server(ServerLink link);
    // What the page may know: the choice, whether a key is saved, whether the keyring answers,
    // whose server it is; never the key.
    Json state();
    Result<Json> save_choice(ModelChoice const& choice);
    // The key is bound to `base_url`: requests elsewhere never carry it.
    Result<Json> save_key(std::string const& key, std::string base_url, bool session_only);
    Result<Json> remove_key();
    Json list_models(ModelChoice const& where);
    Json test(ModelChoice const& choice);

private:
    std::optional<std::string> key_for(ModelChoice const& choice);
    void apply();

    std::filesystem::path m_file;
    ModelKey m_key;
    LogSink m_log;
    std::mutex m_lock;
    ServerLink m_server;
};

void register_writing_model(bridge::Handlers& handlers, WritingModel& model);

} // namespace quorvel::writing_model
