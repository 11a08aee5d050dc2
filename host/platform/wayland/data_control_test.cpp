/*
 * Checks which mime types a plain and a secret text are offered under and what those types are
 * answered with, then the range of a serve time. It calls free functions and reads a constant, so
 * it needs no compositor.
 */
#include "platform/wayland/data_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/wayland/primary_selection_copy.h"

namespace quorvel::platform::wayland {
namespace {

using testing::Contains;
using testing::Not;

TEST(DataControlOffer, ASecretTextIsOfferedAsTextAndWithThePasswordManagerHint)
{
    auto plain = offered_types(Sensitivity::Plain);
    auto secret = offered_types(Sensitivity::Secret);
    EXPECT_THAT(plain, Not(Contains(password_manager_hint)));
    EXPECT_THAT(secret, Contains(password_manager_hint));
    // Readers that paste still find the text under every type they know.
    for (auto type : plain)
        EXPECT_THAT(secret, Contains(type));
    EXPECT_THAT(plain, Contains("text/plain;charset=utf-8"));

    std::string const text = "what the user selected";
    // The hint's own type is answered with a fixed word, not with the text.
    EXPECT_EQ(answer_for(password_manager_hint, text), "secret");
    for (auto type : plain)
        EXPECT_EQ(answer_for(type, text), text) << type;
}

TEST(PrimarySelectionCopy, GivesTheClipboardUpWithinAMinute)
{
    // Exactly five seconds fails; exactly one minute passes.
    EXPECT_GT(primary_selection_serve_time, std::chrono::seconds(5));
    EXPECT_LE(primary_selection_serve_time, std::chrono::minutes(1));
}

} // namespace
} // namespace quorvel::platform::wayland
