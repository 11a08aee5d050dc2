/*
 * Ties the saved model choice and its key to the app's own server and to the settings page. A page
 * request arrives through a bridge handler, is checked by choice_from where it carries an address,
 * and ends in a WritingModel method. Saving writes the file or key first, then restarts the server
 * if the app owns it, and answers with a fresh state. The choice is read from its file on each
 * use, so the restarted server gets the new one. The mutex guards the server link alone.
 */
#include "writing_model/writing_model_service.h"

#include "writing_model/model_probe.h"

namespace quorvel::writing_model {

namespace {

char const* owner_name(ServerOwner owner)
{
    switch (owner) {
    case ServerOwner::Own:
        return "own";
    case ServerOwner::ByHand:
        return "byHand";
    case ServerOwner::Elsewhere:
        break;
    }
    // Outside the switch, so a value that matches no enumerator still yields a string.
    return "elsewhere";
}

} // namespace

WritingModel::WritingModel(std::filesystem::path choice_file, std::unique_ptr<KeyVault> keyring, LogSink log)
    : m_file(std::move(choice_file))
    , m_key(std::move(keyring))
    , m_log(std::move(log))
{
}

ModelChoice WritingModel::choice()
{
    auto read = read_choice(m_file);
    if (read.is_ok())
        return read.release_value();
    if (m_log)
        m_log("writing model: " + read.error().message + "; using the built-in engine");
    return {};
}

std::optional<std::string> WritingModel::key_for(ModelChoice const& choice)
{
    // A choice that uses no key never gets as far as the lookup.
    if (!uses_key(choice))
        return std::nullopt;
    return m_key.key_for(choice.base_url);
}

std::vector<std::string> WritingModel::server_arguments()
{
    return writing_model::server_arguments(choice());
}

std::vector<std::string> WritingModel::server_environment()
{
    // An empty key counts as no key: the entry is left out rather than passed with nothing after
    // the equals sign.
    if (auto key = key_for(choice()); key && !key->empty())
        return { "QUORVEL_SERVER_LLM_KEY=" + *key };
    return {};
}

void WritingModel::link_server(ServerLink link)
{
    std::lock_guard lock(m_lock);
    m_server = std::move(link);
}

Json WritingModel::state()
{
    // Holds until link_server has supplied an owner callback.
    ServerOwner owner = ServerOwner::Elsewhere;
    {
        // The owner callback runs under this non-recursive lock, so it must not call state(),
        // apply() or link_server() itself.
        std::lock_guard lock(m_lock);
        if (m_server.owner)
            owner = m_server.owner();
    }
    bool const answers = m_key.keyring_answers();
    // Which address a key is saved for, never the key.
    Json key_base = nullptr;
    if (auto saved = m_key.saved_base(); saved.is_ok() && saved.value())
        key_base = *saved.value();
    else if (saved.is_error() && m_log)
        m_log("writing model: cannot read the keyring: " + saved.error().message);
    return Json{ { "choice", choice_json(choice()) }, { "keyBaseUrl", key_base },
        { "keySessionOnly", m_key.session_only() }, { "keyringAnswers", answers }, { "server", owner_name(owner) } };
}

// Only the app's own server follows the choice; one started by hand keeps its flags.
void WritingModel::apply()
{
    // Copied out under the lock and called after it is released: a restart returns only once the
    // server answers, and state() on another thread would otherwise wait all that time.
    std::function<void()> restart;
    {
        std::lock_guard lock(m_lock);
        if (m_server.owner && m_server.owner() == ServerOwner::Own)
            restart = m_server.restart;
    }
    if (restart)
        restart();
}

Result<Json> WritingModel::save_choice(ModelChoice const& choice)
{
    // The write comes first because the restarted server reads its flags from the file. If it
    // fails, TRY returns here and the running server is left alone.
    TRY(write_choice(m_file, choice));
    apply();
    return state();
}

Result<Json> WritingModel::save_key(std::string const& key, std::string base_url, bool session_only)
{
    // Run for its check of the address; "-" fills the model name, which a key does not need. The
    // key is then bound to the address choice_from gives back, not to the raw argument.
    auto where = TRY(choice_from("service", std::move(base_url), "-"));
    TRY(m_key.save(SavedKey{ key, where.base_url }, session_only));
    // With a choice that uses no key, the server's environment has no key entry, so a restart
    // would change nothing.
    if (uses_key(choice()))
        apply();
    return state();
}

Result<Json> WritingModel::remove_key()
{
    TRY(m_key.remove());
    if (uses_key(choice()))
        apply();
    return state();
}

Json WritingModel::list_models(ModelChoice const& where)
{
    return writing_model::list_models(where, key_for(where));
}

Json WritingModel::test(ModelChoice const& choice)
{
    return test_model(choice, key_for(choice));
}

void register_writing_model(bridge::Handlers& handlers, WritingModel& model)
{
    using bridge::Caller;
    using bridge::JsonObject;
    // The handlers keep this bare pointer, so the model must outlive them.
    auto* writing = &model;
    handlers.add(
        "writingModel|get", [writing](Caller const&) -> Result<JsonObject> { return JsonObject{ writing->state() }; });
    handlers.add("writingModel|set",
        [writing](Caller const&, std::string kind, std::string base_url, std::string name) -> Result<JsonObject> {
            auto chosen = TRY(choice_from(std::move(kind), std::move(base_url), std::move(name)));
            return JsonObject{ TRY(writing->save_choice(chosen)) };
        });
    handlers.add("writingModel|saveKey",
        [writing](
            Caller const&, std::string const& key, std::string base_url, bool session_only) -> Result<JsonObject> {
            return JsonObject{ TRY(writing->save_key(key, std::move(base_url), session_only)) };
        });
    handlers.add("writingModel|removeKey",
        [writing](Caller const&) -> Result<JsonObject> { return JsonObject{ TRY(writing->remove_key()) }; });
    // Listing needs only where to look: a placeholder model passes the choice's check.
    handlers.add("writingModel|listModels",
        [writing](Caller const&, std::string kind, std::string base_url) -> Result<JsonObject> {
            auto where = TRY(choice_from(std::move(kind), std::move(base_url), "-"));
            return JsonObject{ writing->list_models(where) };
        });
    handlers.add("writingModel|test",
        [writing](Caller const&, std::string kind, std::string base_url, std::string name) -> Result<JsonObject> {
            auto chosen = TRY(choice_from(std::move(kind), std::move(base_url), std::move(name)));
            return JsonObject{ writing->test(chosen) };
        });
}

} // namespace quorvel::writing_model
