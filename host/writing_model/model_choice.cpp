/*
 * Checks a kind, address and model name, keeps the resulting ModelChoice in a per-user JSON file,
 * and derives from it the chat address and the server's flags. choice_from is the gate:
 * read_choice passes the file's members through it too, so a hand-edited file meets the same rules
 * as other input. write_choice does not check again, so an invalid choice given to it would only
 * show up as an error at the next read_choice.
 */
#include "writing_model/model_choice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::writing_model {

namespace {

bool known_kind(std::string const& kind)
{
    return kind == "builtin" || kind == "ollama" || kind == "local" || kind == "service";
}

std::string without_trailing_slashes(std::string url)
{
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

} // namespace

Result<ModelChoice> choice_from(std::string kind, std::string base_url, std::string model)
{
    if (!known_kind(kind))
        return Error::from("unknown kind of writing model: " + kind);
    if (kind == "builtin")
        return ModelChoice{};
    base_url = without_trailing_slashes(std::move(base_url));
    if (!base_url.starts_with("http://") && !base_url.starts_with("https://"))
        return Error::from("the address must start with http:// or https://");
    if (base_url.find_first_of(" \t\r\n") != std::string::npos)
        return Error::from("the address has a blank in it");
    if (model.empty())
        return Error::from("choose a model");
    return ModelChoice{ std::move(kind), std::move(base_url), std::move(model) };
}

Json choice_json(ModelChoice const& choice)
{
    return Json{ { "kind", choice.kind }, { "baseUrl", choice.base_url }, { "model", choice.model } };
}

std::filesystem::path choice_file(std::string const& bundle_id)
{
    std::filesystem::path folder;
    if (auto const* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        folder = config;
    else if (auto const* home = std::getenv("HOME"))
        folder = std::filesystem::path(home) / ".config";
    return folder / bundle_id / "writing-model.json";
}

Result<ModelChoice> read_choice(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            return ModelChoice{};
        return Error::from("cannot read " + file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, broken text gives a value that is not an object, so the is_object test
    // below catches it together with arrays and plain numbers.
    auto json = Json::parse(text.str(), nullptr, false);
    // A missing member and one of the wrong type both read as empty and are left to choice_from:
    // {"kind":5} ends as an unknown kind.
    auto text_member = [&json](char const* name) -> std::string {
        if (!json.is_object() || !json.contains(name) || !json[name].is_string())
            return {};
        return json[name].get<std::string>();
    };
    if (!json.is_object())
        return Error::from(file.string() + " is not a JSON object");
    auto chosen = choice_from(text_member("kind"), text_member("baseUrl"), text_member("model"));
    if (chosen.is_error())
        return Error::from(file.string() + ": " + chosen.error().message);
    return chosen;
}

Result<void> write_choice(std::filesystem::path const& file, ModelChoice const& choice)
{
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return Error::from("cannot make " + file.parent_path().string() + ": " + error.message());
    // The temporary has to be in the same folder, because a rename cannot cross file systems.
    auto temporary = file;
    temporary += ".tmp";
    auto text = choice_json(choice).dump(2) + "\n";
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return Error::from("cannot write " + temporary.string() + ": " + std::strerror(errno));
    // A short write counts as a failure, and the old file then stays as it was.
    bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The data is flushed before the rename, or a crash could leave the final name on an
    // incomplete file.
    written = ::fsync(descriptor) == 0 && written;
    ::close(descriptor);
    if (!written) {
        std::filesystem::remove(temporary, error);
        return Error::from("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file, error);
    if (error)
        return Error::from("cannot put " + file.string() + " in place: " + error.message());
    return {};
}

std::string chat_base(ModelChoice const& choice)
{
    if (choice.kind == "ollama")
        return choice.base_url + "/v1";
    return choice.base_url;
}

bool uses_key(ModelChoice const& choice)
{
    return choice.kind == "service";
}

std::vector<std::string> server_arguments(ModelChoice const& choice)
{
    if (choice.kind == "builtin")
        return {};
    return { "--llm-url", chat_base(choice), "--llm-model", choice.model };
}

} // namespace quorvel::writing_model
