#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace quorvel::writing_model {

// A service's API key with the base URL it was saved for: it is sent nowhere else.
struct SavedKey {
    std::string key;
    std::string base_url;
};

// Where the service's API key is kept: the desktop's keyring, or this process's memory when no
// Secret Service answers and the user chose to keep it for this session only. One key at a time.
class KeyVault {
public:
    virtual ~KeyVault() = default;
    // Whether the keyring answers at all.
    virtual bool answers() = 0;
    virtual Result<std::optional<SavedKey>> read() = 0;
    // The address a key is saved for, read without unlocking the keyring (no prompt).
    virtual Result<std::optional<std::string>> saved_base() = 0;
    virtual Result<void> store(SavedKey const& saved) = 0;
    virtual Result<void> remove() = 0;
};

// The desktop's keyring through libsecret, under a schema of the app's own. Blocking: call it
// from a worker thread (or before the window exists).
std::unique_ptr<KeyVault> desktop_keyring();

// The key as the rest of the host sees it: the keyring's, else the one kept for this session.
class ModelKey {
public:
    explicit ModelKey(std::unique_ptr<KeyVault> keyring);

    bool keyring_answers();
    // Saved in the keyring, or (`session_only`) kept in memory until the app ends.
    Result<void> save(SavedKey const& saved, bool session_only);
    Result<void> remove();
    Result<std::optional<SavedKey>> read();
    Result<std::optional<std::string>> saved_base();
    // The key for requests to `base_url`: none when it was saved for another address.
    std::optional<std::string> key_for(std::string const& base_url);
    // Whether the key in use is one kept only for this session.
    bool session_only() const;

private:
    std::unique_ptr<KeyVault> m_keyring;
    mutable std::mutex m_lock;
    std::optional<SavedKey> m_session_key;
};

} // namespace quorvel::writing_model
