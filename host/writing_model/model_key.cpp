#include "writing_model/model_key.h"

#include <libsecret/secret.h>

namespace quorvel::writing_model {

namespace {

SecretSchema const* key_schema()
{
    static SecretSchema const schema = {
        "dev.quorvel.Quorvel.WritingModelKey",
        SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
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

constexpr char const* purpose = "writing-model";

std::string take_error(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "the keyring did not answer";
    if (error != nullptr)
        g_error_free(error);
    return "the keyring: " + text;
}

class DesktopKeyring final : public KeyVault {
public:
    bool answers() override
    {
        GError* error = nullptr;
        auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr) {
            if (error != nullptr)
                g_error_free(error);
            return false;
        }
        g_object_unref(service);
        return true;
    }

    Result<std::optional<std::string>> read() override
    {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", purpose, nullptr);
        if (error != nullptr)
            return Error::from(take_error(error));
        if (found == nullptr)
            return std::optional<std::string>{};
        std::optional<std::string> key(found);
        secret_password_free(found);
        return key;
    }

    Result<void> store(std::string const& key) override
    {
        GError* error = nullptr;
        bool stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Quorvel writing model key",
                          key.c_str(), nullptr, &error, "purpose", purpose, nullptr)
            != FALSE;
        if (!stored)
            return Error::from(take_error(error));
        return {};
    }

    Result<void> remove() override
    {
        GError* error = nullptr;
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

Result<void> ModelKey::save(std::string const& key, bool session_only)
{
    if (key.empty())
        return Error::from("the key is empty");
    if (session_only) {
        std::lock_guard lock(m_lock);
        m_session_key = key;
        return {};
    }
    TRY(m_keyring->store(key));
    std::lock_guard lock(m_lock);
    m_session_key.reset();
    return {};
}

Result<void> ModelKey::remove()
{
    {
        std::lock_guard lock(m_lock);
        m_session_key.reset();
    }
    if (!m_keyring->answers())
        return {};
    return m_keyring->remove();
}

Result<std::optional<std::string>> ModelKey::read()
{
    {
        std::lock_guard lock(m_lock);
        if (m_session_key)
            return m_session_key;
    }
    if (!m_keyring->answers())
        return std::optional<std::string>{};
    return m_keyring->read();
}

bool ModelKey::session_only() const
{
    std::lock_guard lock(m_lock);
    return m_session_key.has_value();
}

} // namespace quorvel::writing_model
