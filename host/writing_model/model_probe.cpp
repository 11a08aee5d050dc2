/*
 * Asks a model service over HTTP which models it has and whether the chosen one answers. Both
 * questions go through http_exchange, where status 0 stands for no usable reply, with the reason
 * in `transport`; any other status came from a server. describe_failure turns either into a
 * sentence for the user. list_models and test_model report trouble inside the JSON they return, so
 * their callers read its members instead of handling an error.
 */
#include "writing_model/model_probe.h"

#include <cstdio>
#include <memory>

#include <curl/curl.h>

namespace quorvel::writing_model {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Model lists of big services run to a few hundred kilobytes; more than this is no answer of theirs.
constexpr std::size_t body_limit = std::size_t{ 4 } * 1024 * 1024;

// libcurl calls this once for each piece of the body. Returning fewer bytes than were offered
// makes it abort the transfer, so 1,000 bytes on top of 4,194,000 exceed the 4,194,304 allowed and
// the whole exchange fails.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& body = *static_cast<std::string*>(target);
    auto bytes = size * count;
    if (body.size() + bytes > body_limit)
        return 0;
    body.append(data, bytes);
    return bytes;
}

// Only the text is lowered, so `word` must be given in lower case: "Model Not Found" matches "not
// found". Letters outside ASCII stay as they are.
bool mentions(std::string const& text, char const* word)
{
    std::string lower;
    lower.reserve(text.size());
    for (char c : text)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return lower.find(word) != std::string::npos;
}

Json failure(std::string text)
{
    return Json{ { "ok", false }, { "text", std::move(text) } };
}

} // namespace

HttpAnswer http_exchange(std::string const& url, std::optional<std::string> const& body,
    std::optional<std::string> const& key, HttpTimeouts timeouts)
{
    HttpAnswer answer;
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        answer.transport = "no HTTP client";
        return answer;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&headers](std::string const& line) {
        // Append gives back the head of the list, which is the same pointer once the list has an
        // entry. The old owner must therefore let go first, or reset() would free the list it is
        // about to hold. On null the old list is still whole and is kept.
        auto* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    add_header("Accept: application/json");
    if (key && !key->empty())
        add_header("Authorization: Bearer " + *key);
    auto* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Other schemes that curl may support, such as file, are refused at this level as well.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    // Covers the whole exchange, including the time spent connecting.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.whole.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
    // With a body this becomes a POST, without one it stays a GET. curl does not copy the body, so
    // the string has to live until the transfer is done, which the caller's reference ensures.
    if (body) {
        add_header("Content-Type: application/json");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    // Set after the last add_header, so that the list handed over is complete.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    auto code = curl_easy_perform(easy);
    // An HTTP error such as 404 or 500 still counts as a finished transfer and goes on below. Only
    // a failed one ends here, and its partial body is dropped so nobody parses it.
    if (code != CURLE_OK) {
        answer.transport = curl_easy_strerror(code);
        answer.body.clear();
        return answer;
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

std::string describe_failure(HttpAnswer const& answer, std::string const& url, std::string const& model)
{
    if (answer.status == 0)
        return "Not reachable: nothing answers at " + url + " (" + answer.transport + ")";
    if (answer.status == 401 || answer.status == 403)
        return "Key refused: the service did not accept the API key (HTTP " + std::to_string(answer.status) + ")";
    if (answer.status == 429)
        return "Rate limited: the service asks to wait; try again in a moment";
    // A 404 can mean an unknown model or a wrong path; a body that speaks of a model decides for
    // the first. This has to come before the plain 404 below, and an empty `model` skips it.
    if (answer.status == 404 && !model.empty() && mentions(answer.body, "model"))
        return "Model not found: the service does not know \"" + model + "\"";
    if (answer.status == 404)
        return "Not an OpenAI-compatible service: " + url + " was not found there (HTTP 404)";
    // Some services refuse an unknown model with 400 or 422. Both the word "model" and one of the
    // phrases must appear: "model does not exist" matches, while "messages must not be empty"
    // falls through to the bare status at the end.
    if ((answer.status == 400 || answer.status == 422) && !model.empty() && mentions(answer.body, "model")
        && (mentions(answer.body, "not found") || mentions(answer.body, "does not exist")
            || mentions(answer.body, "unknown") || mentions(answer.body, "invalid")))
        return "Model not found: the service does not know \"" + model + "\"";
    if (answer.status >= 500)
        return "The service failed (HTTP " + std::to_string(answer.status) + "); try again later";
    return "The service answered HTTP " + std::to_string(answer.status);
}

std::optional<Json> read_model_list(std::string const& body)
{
    auto json = Json::parse(body, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    // Ollama: {"models": [{"name", "size"}]}; OpenAI-compatible: {"data": [{"id"}]}.
    Json const* entries = nullptr;
    char const* name_member = nullptr;
    // "models" wins if a reply has both members.
    if (json.contains("models") && json["models"].is_array()) {
        entries = &json["models"];
        name_member = "name";
    } else if (json.contains("data") && json["data"].is_array()) {
        entries = &json["data"];
        name_member = "id";
    } else {
        return std::nullopt;
    }
    // An entry without a usable name is skipped and the rest are kept. An empty array gives an
    // empty list, which is not the same as nullopt, the sign of a reply in neither shape.
    Json models = Json::array();
    for (auto const& entry : *entries) {
        if (!entry.is_object() || !entry.contains(name_member) || !entry[name_member].is_string())
            continue;
        Json model{ { "name", entry[name_member] } };
        if (entry.contains("size") && entry["size"].is_number())
            model["size"] = entry["size"];
        models.push_back(std::move(model));
    }
    return models;
}

Json list_models(ModelChoice const& where, std::optional<std::string> const& key, HttpTimeouts timeouts)
{
    // Both members are there in every result; "problem" is added only when something went wrong.
    Json result{ { "reachable", false }, { "models", Json::array() } };
    if (where.kind == "ollama") {
        auto version = http_exchange(where.base_url + "/api/version", std::nullopt, std::nullopt, timeouts);
        if (version.status != 200) {
            result["problem"] = version.status == 0
                ? "Ollama is not running at " + where.base_url + ". Start it with: ollama serve"
                : "Something other than Ollama answers at " + where.base_url;
            return result;
        }
        auto parsed = Json::parse(version.body, nullptr, false);
        // Status 200 alone proves little, as any web server on that port could give it; the
        // version text is what marks Ollama.
        if (!parsed.is_object() || !parsed.contains("version") || !parsed["version"].is_string()) {
            result["problem"] = "Something other than Ollama answers at " + where.base_url;
            return result;
        }
        // Stays true even if the list of models fails next: the service is up, and "problem" says
        // what is lacking.
        result["reachable"] = true;
        result["version"] = parsed["version"];
        auto tags = http_exchange(where.base_url + "/api/tags", std::nullopt, std::nullopt, timeouts);
        auto models = tags.status == 200 ? read_model_list(tags.body) : std::nullopt;
        if (!models)
            result["problem"] = "Ollama did not list its models";
        else
            result["models"] = std::move(*models);
        return result;
    }
    auto url = where.base_url + "/models";
    // The key goes along only for the kind "service"; a local server gets none even if the caller
    // passes one.
    auto answer = http_exchange(url, std::nullopt, uses_key(where) ? key : std::nullopt, timeouts);
    if (answer.status == 0) {
        result["problem"] = describe_failure(answer, where.base_url, "");
        return result;
    }
    // Any HTTP status counts as reachable, so a refused key gives true together with a problem.
    result["reachable"] = true;
    if (answer.status != 200) {
        result["problem"] = describe_failure(answer, url, "");
        return result;
    }
    auto models = read_model_list(answer.body);
    if (!models)
        result["problem"] = "Not an OpenAI-compatible service: " + url + " gave no list of models";
    else
        result["models"] = std::move(*models);
    return result;
}

Json test_model(ModelChoice const& choice, std::optional<std::string> const& key, HttpTimeouts timeouts)
{
    if (choice.kind == "builtin")
        return Json{ { "ok", true }, { "text", "The built-in engine is always there" } };
    auto url = chat_base(choice) + "/chat/completions";
    // The few tokens keep the trial short; what the model says is not looked at, only that the
    // reply has choices.
    Json request{ { "model", choice.model }, { "max_tokens", 8 },
        { "messages", Json::array({ Json{ { "role", "user" }, { "content", "Answer with the one word: ready" } } }) } };
    // The steady clock does not jump when the system time is set, so the duration cannot come out
    // negative.
    auto const started = std::chrono::steady_clock::now();
    auto answer = http_exchange(url, request.dump(), uses_key(choice) ? key : std::nullopt, timeouts);
    auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Without a reply the message names the base, as nothing there answered; otherwise it names
    // the full address that was asked.
    if (answer.status != 200)
        return failure(describe_failure(answer, answer.status == 0 ? chat_base(choice) : url, choice.model));
    auto json = Json::parse(answer.body, nullptr, false);
    if (!json.is_object() || !json.contains("choices") || !json["choices"].is_array() || json["choices"].empty())
        return failure("Not an OpenAI-compatible service: its answer to a chat request has no choices");
    std::string model = choice.model;
    // The name in the reply is preferred, since a service may answer an alias with the model it
    // really used.
    if (json.contains("model") && json["model"].is_string() && !json["model"].get<std::string>().empty())
        model = json["model"].get<std::string>();
    // One decimal is shown: 2.34 seconds reads "Answered in 2.3 s by" and the model's name.
    char seconds[32];
    (void)std::snprintf(seconds, sizeof seconds, "%.1f", took);
    return Json{ { "ok", true }, { "text", std::string("Answered in ") + seconds + " s by " + model } };
}

} // namespace quorvel::writing_model
