/*
 * Checks how the model probe puts failures into words and reads model lists. The first two tests
 * feed it literal statuses and bodies, while the last one really tries to connect to a local port
 * with short timeouts. They share no state.
 */
#include "writing_model/model_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::writing_model {
namespace {

using testing::HasSubstr;

TEST(DescribeFailure, InPlainWords)
{
    struct Case {
        long status;
        char const* body;
        char const* said;
    };
    // The body counts as well as the status: a 404 with a JSON error is a missing model, but a 404
    // with HTML is the wrong kind of service. A 400 is a missing model when its error says "not
    // found", and otherwise falls back to the bare status.
    Case const cases[] = {
        { 0, "", "Not reachable" },
        { 401, R"({"error":{"message":"Incorrect API key"}})", "Key refused" },
        { 403, "", "Key refused" },
        { 429, R"({"error":"slow down"})", "Rate limited" },
        { 404, R"({"error":{"message":"The model `nope` does not exist"}})", "Model not found" },
        { 400, R"({"error":"model 'nope' not found"})", "Model not found" },
        { 404, "<html>Not Found</html>", "Not an OpenAI-compatible service" },
        { 500, "", "HTTP 500" },
        { 400, R"({"error":"bad request"})", "HTTP 400" },
    };
    for (auto const& c : cases) {
        auto said = describe_failure(HttpAnswer{ c.status, c.body, "Couldn't connect to server" },
            "http://127.0.0.1:9/v1/chat/completions", "nope");
        EXPECT_THAT(said, HasSubstr(c.said)) << c.status << " " << c.body;
    }
}

TEST(ReadModelList, OllamaTagsAndOpenAiModels)
{
    // The second entry has a size but no name, so one model is left.
    auto ollama = read_model_list(R"({"models":[{"name":"llama3.2:1b","size":1321098329},{"size":5}]})");
    ASSERT_TRUE(ollama.has_value());
    EXPECT_EQ(*ollama, Json::parse(R"([{"name":"llama3.2:1b","size":1321098329}])"));
    // Here the name comes from `id`. The entry whose id is the number 7 is dropped, and no size is
    // made up.
    auto openai = read_model_list(R"({"object":"list","data":[{"id":"gpt-small","object":"model"},{"id":7}]})");
    ASSERT_TRUE(openai.has_value());
    EXPECT_EQ(*openai, Json::parse(R"([{"name":"gpt-small"}])"));
    EXPECT_FALSE(read_model_list(R"({"error":"no"})").has_value());
    EXPECT_FALSE(read_model_list("<html></html>").has_value());
}

TEST(TestModel, NothingListeningIsNotReachable)
{
    // Port 9 (discard) has no listener on a test machine.
    auto said = test_model(choice_from("local", "http://127.0.0.1:9/v1", "m").value(), std::nullopt,
        HttpTimeouts{ std::chrono::milliseconds(500), std::chrono::milliseconds(1000) });
    EXPECT_EQ(said["ok"], false);
    EXPECT_THAT(said["text"].get<std::string>(), HasSubstr("Not reachable"));
}

} // namespace
} // namespace quorvel::writing_model
