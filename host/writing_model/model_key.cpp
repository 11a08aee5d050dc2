/*
 * Keeps one API key together with the address it belongs to, in the desktop keyring through
 * libsecret or in this process's memory. ModelKey looks at the session key first and asks the
 * keyring only when there is none. m_lock guards just the session key and is let go before any
 * keyring call, because those can block for as long as an unlock prompt is open. key_for is where
 * the saved address is compared with the one a request is meant for.
 */
#include "writing_model/model_key.h"

#include <cstdlib>
#include <filesystem>

#include <libsecret/secret.h>

namespace quorvel::writing_model {

namespace {

// Static because libsecret is handed a pointer to it. The schema name and attributes are what
// stored items are found by, so changing them would leave keys saved earlier unfound.
SecretSchema const* key_schema()
{
    static SecretSchema const schema = {
        "dev.quorvel.Quorvel.WritingModelKey",
        SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "base_url", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// The searches name this attribute alone, so they find the saved key whatever address it carries.
constexpr char const* purpose = "writing-model";

// Takes over the GError: the message is copied before the error is freed, and the caller must not
// touch the pointer afterwards. Null is allowed and gives the fallback text.
std::string take_error(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "the keyring did not answer";
    if (error != nullptr)
        g_error_free(error);
    return "the keyring: " + text;
}

// Without an address or the runtime folder's bus, GIO would start a bus of its own for the X
// display (dbus-launch), with nothing on it but what it starts: no keyring of the user's.
bool session_bus_known()
{
    // An address that is set but empty counts as not set, and the runtime folder is tried next.
    if (auto const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return true;
    auto const* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

class DesktopKeyring final : public KeyVault {
public:
    bool answers() override
    {
        if (!session_bus_known())
            return false;
        GError* error = nullptr;
        // Opening a session needs a real exchange with the service, so success shows that
        // something answers and not just that a proxy object could be made.
        auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr) {
            if (error != nullptr)
                g_error_free(error);
            return false;
        }
        g_object_unref(service);
        return true;
    }

    Result<std::optional<SavedKey>> read() override
    {
        // No bus reads as no saved key rather than as an error; store() does report it, since
        // there the key would be lost.
        if (!session_bus_known())
            return std::optional<SavedKey>{};
        GError* error = nullptr;
        // UNLOCK may bring up the keyring's password prompt. Without the flag for all matches one
        // item at most comes back. The closing nullptr ends the variable list of attributes and
        // must stay.
        GList* found = secret_password_search_sync(key_schema(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error,
            "purpose", purpose, nullptr);
        if (error != nullptr)
            return Error::from(take_error(error));
        std::optional<SavedKey> saved;
        if (found != nullptr) {
            auto* item = static_cast<SecretRetrievable*>(found->data);
            GHashTable* attributes = secret_retrievable_get_attributes(item);
            // Points into the attribute table, so the table may be released only after the base
            // has been copied into `saved`.
            auto const* base = static_cast<char const*>(g_hash_table_lookup(attributes, "base_url"));
            SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
            if (value != nullptr) {
                auto const* text = secret_value_get_text(value);
                if (text != nullptr && base != nullptr)
                    saved = SavedKey{ text, base };
                secret_value_unref(value);
            }
            g_hash_table_unref(attributes);
            g_list_free_full(found, g_object_unref);
            // Looked at only after the list and table are released, so the error path leaks
            // neither.
            if (error != nullptr)
                return Error::from(take_error(error));
        }
        return saved;
    }

    Result<std::optional<std::string>> saved_base() override
    {
        if (!session_bus_known())
            return std::optional<std::string>{};
        GError* error = nullptr;
        // Attributes can be read while an item is locked, so the address is found without loading
        // the secret.
        GList* found = secret_password_search_sync(
            key_schema(), SECRET_SEARCH_NONE, nullptr, &error, "purpose", purpose, nullptr);
        if (error != nullptr)
            return Error::from(take_error(error));
        std::optional<std::string> base;
        if (found != nullptr) {
            GHashTable* attributes = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(found->data));
            if (auto const* value = static_cast<char const*>(g_hash_table_lookup(attributes, "base_url")))
                base = value;
            g_hash_table_unref(attributes);
            g_list_free_full(found, g_object_unref);
        }
        return base;
    }

    // One key at a time: the one for another address goes first.
    Result<void> store(SavedKey const& saved) override
    {
        if (!session_bus_known())
            return Error::from("the keyring: no session bus on this desktop");
        // base_url is one of the stored attributes, so a key for another address would become a
        // second item instead of replacing the first. Clearing by purpose alone keeps it to one.
        TRY(remove());
        GError* error = nullptr;
        bool stored
            = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Quorvel writing model key",
                  saved.key.c_str(), nullptr, &error, "purpose", purpose, "base_url", saved.base_url.c_str(), nullptr)
            != FALSE;
        if (!stored)
            return Error::from(take_error(error));
        return {};
    }

    Result<void> remove() override
    {
        if (!session_bus_known())
            return {};
        GError* error = nullptr;
        // The returned flag is also false when nothing matched, so only a set error counts as
        // failure; removing a key that is not there succeeds.
        secret_password_clear_sync(key_schema(), nullptr, &error, "purpose", purpose, nullptr);
        if (error != nullptr)
            return Error::from(take_error(error));
        return {};
    }
};

} // namespace

std::unique_ptr<KeyVault> desktop_keyring()
{
    return std::make_unique<DesktopKeyring>();
}

ModelKey::ModelKey(std::unique_ptr<KeyVault> keyring)
    : m_keyring(std::move(keyring))
{
}

bool ModelKey::keyring_answers()
{
    return m_keyring->answers();
}

Result<void> ModelKey::save(SavedKey const& saved, bool session_only)
{
    if (saved.key.empty())
        return Error::from("the key is empty");
    // The keyring is not touched here: a key already in it stays, hidden behind the session key
    // for as long as that is set.
    if (session_only) {
        std::lock_guard lock(m_lock);
        m_session_key = saved;
        return {};
    }
    // The session key is dropped only once the keyring has the new one. A failed store leaves it
    // usable, and leaving it after a successful one would hide the key just saved.
    TRY(m_keyring->store(saved));
    std::lock_guard lock(m_lock);
    m_session_key.reset();
    return {};
}

Result<void> ModelKey::remove()
{
    {
        // Goes first, so the key in memory is forgotten even if the keyring then fails.
        std::lock_guard lock(m_lock);
        m_session_key.reset();
    }
    if (!m_keyring->answers())
        return {};
    return m_keyring->remove();
}

Result<std::optional<SavedKey>> ModelKey::read()
{
    {
        std::lock_guard lock(m_lock);
        if (m_session_key)
            return m_session_key;
    }
    if (!m_keyring->answers())
        return std::optional<SavedKey>{};
    return m_keyring->read();
}

Result<std::optional<std::string>> ModelKey::saved_base()
{
    {
        std::lock_guard lock(m_lock);
        if (m_session_key)
            return std::optional<std::string>{ m_session_key->base_url };
    }
    if (!m_keyring->answers())
        return std::optional<std::string>{};
    return m_keyring->saved_base();
}

std::optional<std::string> ModelKey::key_for(std::string const& base_url)
{
    auto saved = read();
    if (saved.is_error() || !saved.value() || saved.value()->base_url != base_url)
        return std::nullopt;
    return saved.value()->key;
}

bool ModelKey::session_only() const
{
    std::lock_guard lock(m_lock);
    return m_session_key.has_value();
}

} // namespace quorvel::writing_model
