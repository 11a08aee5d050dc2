/*
 * Checks ModelKey's rules against a keyring held in memory, so no desktop service is needed. The
 * first test follows a key through saving, lookup by address and removal with a keyring that
 * answers; the second does the same with one that does not, where only the session key can work.
 */
#include "writing_model/model_key.h"

#include <gtest/gtest.h>

namespace quorvel::writing_model {
namespace {

// A keyring in memory; `answering` false stands for a desktop without a Secret Service.
struct MemoryVault final : KeyVault {
    bool answering = true;
    std::optional<SavedKey> saved;
    bool answers() override { return answering; }
    Result<std::optional<SavedKey>> read() override
    {
        if (!answering)
            return Error::from("no Secret Service");
        return saved;
    }
    Result<std::optional<std::string>> saved_base() override
    {
        // Does not look at `answering`, because ModelKey::saved_base asks answers() before it gets
        // here.
        if (!saved)
            return std::optional<std::string>{};
        return std::optional<std::string>{ saved->base_url };
    }
    Result<void> store(SavedKey const& key) override
    {
        if (!answering)
            return Error::from("no Secret Service");
        saved = key;
        return {};
    }
    Result<void> remove() override
    {
        saved.reset();
        return {};
    }
};

TEST(ModelKey, SentOnlyToTheAddressItWasSavedFor)
{
    auto vault = std::make_unique<MemoryVault>();
    // Taken before the move; it stays valid because `key` owns the vault until the test ends.
    auto* keyring = vault.get();
    ModelKey key(std::move(vault));
    ASSERT_TRUE(key.save({ "sk-one", "https://api.example.com/v1" }, false).is_ok());
    EXPECT_EQ(keyring->saved->key, "sk-one");
    EXPECT_EQ(key.key_for("https://api.example.com/v1"), "sk-one");
    // Another service, or a base typed in to list its models: no key of this one.
    EXPECT_EQ(key.key_for("https://other.example.net/v1"), std::nullopt);
    // Same host and path, but a different scheme is already a different address.
    EXPECT_EQ(key.key_for("http://api.example.com/v1"), std::nullopt);
    EXPECT_FALSE(key.session_only());
    EXPECT_EQ(key.saved_base().value(), "https://api.example.com/v1");

    ASSERT_TRUE(key.remove().is_ok());
    EXPECT_EQ(key.saved_base().value(), std::nullopt);
    EXPECT_EQ(key.key_for("https://api.example.com/v1"), std::nullopt);
    // Refused by ModelKey itself, before the vault is asked.
    EXPECT_TRUE(key.save({ "", "https://api.example.com/v1" }, false).is_error());
}

TEST(ModelKey, WithoutAKeyringOnlyForThisSession)
{
    auto vault = std::make_unique<MemoryVault>();
    vault->answering = false;
    ModelKey key(std::move(vault));
    EXPECT_FALSE(key.keyring_answers());
    // A failed save must not quietly fall back to memory; that takes session_only, as in the next
    // line.
    EXPECT_TRUE(key.save({ "sk-two", "https://api.example.com/v1" }, false).is_error());
    ASSERT_TRUE(key.save({ "sk-two", "https://api.example.com/v1" }, true).is_ok());
    EXPECT_TRUE(key.session_only());
    EXPECT_EQ(key.key_for("https://api.example.com/v1"), "sk-two");
    // Succeeds without a keyring, since clearing the session key is all there is to do.
    ASSERT_TRUE(key.remove().is_ok());
    EXPECT_FALSE(key.session_only());
    EXPECT_EQ(key.key_for("https://api.example.com/v1"), std::nullopt);
}

} // namespace
} // namespace quorvel::writing_model
