/*
 * Checks both stream readers by cutting their input at every byte position. GrowingText gets one
 * answer that grows a byte at a time, ChatStream gets the same bytes split in two at each possible
 * place, and the outcome must not depend on the cut. A further test covers thinking that comes
 * before the JSON.
 */
#include "engine/llm/chat_stream.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::server::chat {
namespace {

// The answer as a model writes it, cut after every byte: the text taken out must be the decoded
// generatedText, in whole characters, whatever the cut.
TEST(GrowingText, GivesTheDecodedTextWhereverTheAnswerIsCut)
{
    // Between them these need plain copying, short escapes, characters of two to four bytes and,
    // in the ascii round, surrogate pairs.
    std::vector<std::string> const texts = {
        "Plain words.",
        "Line one\nline \"two\"\t\\ done/",
        "Grüße, 日本語 and 😀",
        "\xF0\x9F\x98\x80 escaped as a pair",
    };
    for (auto const& text : texts) {
        for (bool ascii : { false, true }) {
            // ascii: every character beyond ASCII as \u escapes, pairs included.
            auto const answer = Json{ { "generatedText", text }, { "words", Json::array() } }.dump(-1, ' ', ascii);
            GrowingText growing;
            std::string taken;
            // `end` runs up to and including the full size, so the last call sees the closed
            // string.
            for (std::size_t end = 0; end <= answer.size(); ++end) {
                auto piece = growing.more(std::string_view(answer).substr(0, end));
                // Each piece stands on its own as UTF-8.
                EXPECT_NO_THROW(static_cast<void>(Json(piece).dump())) << answer << " cut at " << end;
                taken += piece;
            }
            EXPECT_EQ(taken, text) << answer;
            EXPECT_TRUE(growing.complete());
        }
    }
}

// The key inside the unclosed thinking must be ignored. Once </think> has come, the one after it
// counts, even with a blank before its colon; its string is still open, so complete() stays false.
TEST(GrowingText, WaitsForTheThinkingAndTheKey)
{
    GrowingText growing;
    EXPECT_EQ(growing.more("<think>a \"generatedText\": \"no"), "");
    EXPECT_EQ(growing.more("<think>a \"generatedText\": \"no</think>{\"generatedText\" : \"Yes"), "Yes");
    EXPECT_FALSE(growing.complete());
}

TEST(ChatStream, ReadsLinesCutAnywhere)
{
    // Mixes \r\n and \n line ends. The literal is broken after \x9F because the e that follows
    // would otherwise be read as another hex digit of the escape.
    std::string const sent = ": comment\r\n"
                             "data: {\"choices\":[{\"delta\":{\"content\":\"Gr\xC3\xBC\"}}]}\r\n\r\n"
                             "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"hmm\",\"content\":\"\xC3\x9F"
                             "e\"},\"finish_reason\":\"stop\"}]}\n\n"
                             "data: {\"choices\":[],\"usage\":{\"total_tokens\":12}}\n\n"
                             "data: [DONE]\n\n";
    // The first and last cut make one of the two chunks empty, which must change nothing.
    for (std::size_t cut = 0; cut <= sent.size(); ++cut) {
        ChatStream stream;
        stream.take(std::string_view(sent).substr(0, cut));
        stream.take(std::string_view(sent).substr(cut));
        EXPECT_EQ(stream.content(), "Grüße") << cut;
        EXPECT_TRUE(stream.ended());
        EXPECT_TRUE(stream.is_event_stream());
        auto const reply = Json::parse(stream.as_reply());
        EXPECT_EQ(reply["usage"]["total_tokens"], 12);
        EXPECT_EQ(reply["choices"][0]["finish_reason"], "stop");
    }
}

} // namespace
} // namespace quorvel::server::chat
