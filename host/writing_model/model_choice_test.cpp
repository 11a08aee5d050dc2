/*
 * Exercises the choice from input to flags to disk, using real files in a temporary folder and no
 * server. The first test runs a table of inputs through choice_from, the second checks what
 * server_arguments and uses_key make of accepted choices, and the third writes, reads back and
 * then damages a file.
 */
#include "writing_model/model_choice.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace quorvel::writing_model {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(ModelChoice, WhatThePageMayChoose)
{
    struct Case {
        char const* kind;
        char const* base;
        char const* model;
        char const* refusal;
    };
    // A null refusal means the row must be accepted; otherwise it is a part of the expected
    // message, so the wording around it may change.
    Case const cases[] = {
        { "builtin", "", "", nullptr },
        { "ollama", "http://127.0.0.1:11434/", "llama3.2:1b", nullptr },
        { "service", "https://api.example.com/v1", "small", nullptr },
        { "service", "file:///etc/passwd", "small", "http:// or https://" },
        { "local", "http://127.0.0.1:1234/v1", "", "choose a model" },
        { "local", "http://127.0.0.1:1234/v1\r\nHost: x", "m", "blank" },
        { "remote", "http://x/v1", "m", "unknown kind" },
    };
    for (auto const& c : cases) {
        auto chosen = choice_from(c.kind, c.base, c.model);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(chosen.is_ok()) << c.kind << " " << c.base;
            continue;
        }
        // ASSERT rather than EXPECT, since the next check reads error(), which needs a failed
        // result.
        ASSERT_TRUE(chosen.is_error()) << c.kind << " " << c.base;
        EXPECT_THAT(chosen.error().message, testing::HasSubstr(c.refusal));
    }
    // The built-in engine keeps no address or model that a later choice could inherit.
    EXPECT_EQ(choice_from("builtin", "http://x", "m").value(), ModelChoice{});
}

TEST(ModelChoice, ServerFlagsNameTheChatBaseAndModelOnly)
{
    EXPECT_THAT(server_arguments(ModelChoice{}), IsEmpty());
    EXPECT_THAT(server_arguments(choice_from("ollama", "http://127.0.0.1:11434", "qwen").value()),
        ElementsAre("--llm-url", "http://127.0.0.1:11434/v1", "--llm-model", "qwen"));
    // The slash at the end is dropped and no second "/v1" is added, unlike for Ollama above.
    EXPECT_THAT(server_arguments(choice_from("local", "http://127.0.0.1:8080/v1/", "m").value()),
        ElementsAre("--llm-url", "http://127.0.0.1:8080/v1", "--llm-model", "m"));
    EXPECT_TRUE(uses_key(choice_from("service", "https://api.example.com/v1", "m").value()));
    EXPECT_FALSE(uses_key(choice_from("ollama", "http://127.0.0.1:11434", "m").value()));
}

TEST(ModelChoice, FileRoundTripMissingAndDamaged)
{
    testing_support::TempFolder folder{ "model-choice" };
    // None of these folders is made by the test, so write_choice has to create them.
    auto const file = folder / "config/dev.quorvel.Quorvel/writing-model.json";
    EXPECT_EQ(read_choice(file).value(), ModelChoice{});

    auto chosen = choice_from("local", "http://127.0.0.1:1234/v1", "qwen2.5-7b").value();
    ASSERT_TRUE(write_choice(file, chosen).is_ok());
    EXPECT_EQ(read_choice(file).value(), chosen);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    // Masked to the permission bits and compared exactly, so any access for group or others fails.
    auto const perms = std::filesystem::status(file).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // JSON cut off midway, JSON that is not an object, and a sound object whose address
    // choice_from refuses.
    for (auto const* damaged : { "{\"kind\":", "[]", R"({"kind":"local","baseUrl":"ftp://x","model":"m"})" }) {
        std::ofstream(file, std::ios::trunc) << damaged;
        EXPECT_TRUE(read_choice(file).is_error()) << damaged;
    }
}

} // namespace
} // namespace quorvel::writing_model
