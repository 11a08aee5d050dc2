#include "engine/llm/chat_answer.h"

#include "base/json.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>
#include <utility>
#include <vector>

namespace quorvel::server::chat {

namespace {

// Long enough to show an endpoint's own explanation, short enough to keep a pasted page out of our errors.
constexpr size_t max_detail_bytes = 300;

Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Models asked for bare JSON still sometimes wrap it in a markdown fence such as ```json ... ```.
std::string_view without_fence(std::string_view text)
{
    text = trimmed(text);
    if (!text.starts_with("```"))
        return text;
    text.remove_prefix(3);
    while (!text.empty() && std::isalnum(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1); // the language tag
    text = trimmed(text);
    if (text.ends_with("```"))
        text.remove_suffix(3);
    return trimmed(text);
}

// Cuts at a character boundary so the error stays valid UTF-8.
std::string shortened(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}

// OpenAI-style errors are {"error": {"message": ...}}; some servers send {"error": "..."}.
std::string endpoint_explanation(std::string_view body)
{
    auto reply = Json::parse(body, nullptr, false);
    auto const* error = member(reply, "error");
    if (error == nullptr)
        return {};
    if (error->is_string())
        return error->get<std::string>();
    auto const* message = member(*error, "message");
    if (message != nullptr && message->is_string())
        return message->get<std::string>();
    return {};
}

Result<std::string> string_field(Json const& answer, char const* key)
{
    auto const* field = member(answer, key);
    if (field == nullptr)
        return std::string();
    if (!field->is_string())
        return Error::from(std::string("The model's answer has a ") + key + " that is not a string");
    return field->get<std::string>();
}

Result<std::vector<WordImprovement>> words_of(Json const& answer, std::string const& message)
{
    std::vector<WordImprovement> words;
    auto const* list = member(answer, "words");
    if (list == nullptr)
        return words;
    if (!list->is_array())
        return Error::from("The model's answer has a words list that is not an array");

    std::set<std::string> seen;
    for (auto const& entry : *list) {
        auto const* previous = member(entry, "previousWord");
        auto const* improvement = member(entry, "improvement");
        if (previous == nullptr || !previous->is_string() || improvement == nullptr || !improvement->is_string())
            return Error::from("The model's answer has a words entry without previousWord and improvement strings");
        auto previous_word = previous->get<std::string>();
        // The client highlights previousWord inside the message, so one it cannot find is useless to show.
        if (previous_word.empty() || message.find(previous_word) == std::string::npos)
            continue;
        if (!seen.insert(previous_word).second)
            continue;
        words.push_back({ std::move(previous_word), improvement->get<std::string>() });
    }
    return words;
}

int estimated_tokens(size_t characters)
{
    // About four characters a token for English text; close enough for a usage count.
    return static_cast<int>(std::min<size_t>((characters + 3) / 4, INT_MAX));
}

// Where the JSON object of text starting with '{' ends, strings and escapes skipped; npos when it does not.
std::size_t object_end(std::string_view text)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The answer's JSON out of what models wrap it in: the thinking of reasoning models (<think>...</think>), a
// markdown fence, or a sentence before and after. Discarded when there is none.
Json answer_json(std::string_view content)
{
    constexpr std::string_view think_end = "</think>";
    if (auto end = content.rfind(think_end); end != std::string_view::npos)
        content.remove_prefix(end + think_end.size());
    else if (trimmed(content).starts_with("<think>"))
        return Json(Json::value_t::discarded); // still thinking when it stopped

    auto whole = Json::parse(without_fence(content), nullptr, false);
    if (!whole.is_discarded())
        return whole;

    // In prose: the first object that looks like the answer, else the first object at all.
    constexpr int most_candidates = 32;
    Json first_object(Json::value_t::discarded);
    std::size_t from = 0;
    for (int candidate = 0; candidate < most_candidates; ++candidate) {
        auto open = content.find('{', from);
        if (open == std::string_view::npos)
            break;
        from = open + 1;
        auto length = object_end(content.substr(open));
        if (length == std::string_view::npos)
            continue;
        auto object = Json::parse(content.substr(open, length), nullptr, false);
        if (!object.is_object())
            continue;
        if (object.contains("generatedText"))
            return object;
        if (first_object.is_discarded())
            first_object = std::move(object);
    }
    return first_object;
}

Result<RewriteResult> rewrite_of(RewriteRequest const& request, std::string_view content)
{
    auto answer = answer_json(content);
    if (answer.is_discarded())
        return Error::from("The model's answer is not JSON");
    if (!answer.is_object())
        return Error::from("The model's answer is not a JSON object");

    auto const* generated = member(answer, "generatedText");
    if (generated == nullptr)
        return Error::from("The model's answer has no generatedText");
    if (!generated->is_string())
        return Error::from("The model's answer has a generatedText that is not a string");
    if (trimmed(generated->get_ref<std::string const&>()).empty())
        return Error::from("The model's answer has an empty generatedText");

    RewriteResult result;
    result.generated_text = generated->get<std::string>();
    result.words = TRY(words_of(answer, request.message));
    // userStyle is descriptive only; an answer without it is still a good rewrite.
    result.user_style = TRY(string_field(answer, "userStyle"));
    auto fact_check = TRY(string_field(answer, "factCheck"));
    // Models fill factCheck in even when told not to; the client shows it whenever it is non-empty.
    if (request.fact_check)
        result.fact_check = std::move(fact_check);
    return result;
}

Attempt failed(std::string error, bool looser_format_may_help = false)
{
    return { std::nullopt, std::move(error), looser_format_may_help };
}

std::string lower_case(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool names_the_format(std::string_view body)
{
    auto const text = lower_case(std::string(body));
    return text.find("response_format") != std::string::npos || text.find("json_schema") != std::string::npos;
}

bool says_model_not_found(std::string_view body, std::string const& explanation)
{
    if (body.find("model_not_found") != std::string_view::npos)
        return true;
    auto const text = lower_case(explanation);
    if (text.find("model") == std::string::npos)
        return false;
    for (std::string_view phrase : { "not found", "does not exist", "not exist", "no such model", "unknown model" }) {
        if (text.find(phrase) != std::string::npos)
            return true;
    }
    return false;
}

std::string model_not_found(std::string const& model)
{
    return "The model service has no model \"" + shortened(model, max_detail_bytes) + "\"";
}

// A reply with an HTTP status other than 2xx, or a 2xx one that carries an error instead of choices.
std::string with_detail(std::string text, std::string const& detail)
{
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

// The message's text: a string, or (from some services) a list of parts, of which the "text" ones are the answer
// and the "thinking" ones are not.
std::string content_text(Json const& message)
{
    auto const* content = member(message, "content");
    if (content == nullptr)
        return {};
    if (content->is_string())
        return content->get<std::string>();
    std::string text;
    if (!content->is_array())
        return text;
    for (auto const& part : *content) {
        auto const* type = member(part, "type");
        auto const* part_text = member(part, "text");
        if (type != nullptr && *type == "text" && part_text != nullptr && part_text->is_string())
            text += part_text->get_ref<std::string const&>();
    }
    return text;
}

} // namespace

Attempt refused(long status, std::string_view body, std::string const& model)
{
    auto explanation = shortened(endpoint_explanation(body), max_detail_bytes);
    bool const format_refused = (status == 400 || status == 422 || status == 500 || (status >= 200 && status < 300))
        && names_the_format(body);
    if (format_refused)
        return failed(with_detail("The model service refused the answer format", explanation), true);
    if (status == 401 || status == 403)
        return failed("The model service refused the key (HTTP " + std::to_string(status) + ")");
    if (says_model_not_found(body, explanation))
        return failed(model_not_found(model));
    if (status == 404) {
        // An OpenAI-compatible service explains its 404s; a bare page is some other server at that address.
        if (explanation.empty())
            return failed("This address is not an OpenAI-compatible service (HTTP 404)");
        return failed(model_not_found(model));
    }
    if (status >= 200 && status < 300)
        return failed(with_detail("The model service answered with an error", explanation));
    return failed(with_detail("The model service answered HTTP " + std::to_string(status), explanation));
}

Attempt read_reply(RewriteRequest const& request, std::string const& model, std::size_t sent_bytes,
    std::string_view body, bool looser_format_left)
{
    bool const looser = looser_format_left;
    auto reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return failed("Not an OpenAI-compatible answer: it is not JSON");
    auto const* choices = member(reply, "choices");
    if (choices == nullptr && member(reply, "error") != nullptr)
        return refused(200, body, model);
    if (choices == nullptr || !choices->is_array() || choices->empty())
        return failed("Not an OpenAI-compatible answer: it has no choices");
    auto const& choice = choices->front();
    auto const* message = member(choice, "message");
    if (message == nullptr)
        return failed("Not an OpenAI-compatible answer: it has no message");
    auto const* finish = member(choice, "finish_reason");
    bool const cut_short = finish != nullptr && finish->is_string() && finish->get<std::string>() == "length";

    // reasoning_content and reasoning, which some servers send beside content, are the model's thinking: not read.
    auto const text = content_text(*message);
    if (trimmed(text).empty()) {
        auto const* refusal = member(*message, "refusal");
        if (refusal != nullptr && refusal->is_string())
            return failed("The model refused: " + shortened(refusal->get<std::string>(), max_detail_bytes));
        if (cut_short)
            return failed("The model stopped before it finished");
        return failed("The model's answer has no text", looser);
    }

    auto rewrite = rewrite_of(request, text);
    if (rewrite.is_error()) {
        // Cut JSON is not the model's choice of shape; another format would be cut just the same.
        if (cut_short)
            return failed("The model stopped before it finished");
        return failed(rewrite.release_error().message, looser);
    }

    auto result = rewrite.release_value();
    auto const* usage = member(reply, "usage");
    auto const* total = usage == nullptr ? nullptr : member(*usage, "total_tokens");
    if (total != nullptr && total->is_number_integer() && total->get<long long>() >= 0
        && total->get<long long>() <= INT_MAX)
        result.tokens_used = static_cast<int>(total->get<long long>());
    else
        result.tokens_used = estimated_tokens(sent_bytes + text.size());
    return { std::move(result), {}, false };
}

} // namespace quorvel::server::chat
