/*
 * Reads a chat answer while it is still arriving. ChatStream collects bytes into lines, reads the
 * JSON on the data: lines and gathers the answer's content, finish reason, usage and any error.
 * GrowingText is given a JSON answer as far as it has come and decodes one string out of it,
 * resuming at the offset where the last call stopped. Neither class calls the other. Both keep
 * their place between calls, so an object serves a single answer and has to see it in order.
 */
#include "engine/llm/chat_stream.h"

#include "base/json.h"

#include <cstdint>

namespace quorvel::server::chat {

namespace {

constexpr std::string_view blanks = " \t\r\n";

// The result is a view into `text`, so it lives no longer than that buffer; blank or empty input
// gives an empty view.
std::string_view trimmed(std::string_view text)
{
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Writes the code point as one to four bytes, six bits in each continuation byte: 0xFC becomes
// 0xC3 0xBC. It does not check for surrogates; more() has already joined them or turned them into
// 0xFFFD.
void append_utf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Two kinds of failure are kept apart: nullopt means fewer than four characters are there yet, so
// the caller waits, while a character that is no hex digit gives 0xFFFD, so the caller moves on
// instead of waiting for good.
std::optional<std::uint32_t> hex4(std::string_view text)
{
    if (text.size() < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(0, 4)) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return 0xFFFD;
    }
    return value;
}

// Where generatedText's string begins in the answer so far; nullopt until its opening quote has come. The
// thinking of a reasoning model before its answer is passed over.
std::optional<std::size_t> text_start(std::string_view answer)
{
    // The key is looked for only after the last </think>, since the thinking may quote it. An
    // opening <think> without its end means the answer proper has not begun.
    std::size_t from = 0;
    constexpr std::string_view think_end = "</think>";
    if (auto end = answer.rfind(think_end); end != std::string_view::npos)
        from = end + think_end.size();
    else if (trimmed(answer).starts_with("<think>"))
        return std::nullopt;
    constexpr std::string_view key = "\"generatedText\"";
    auto at = answer.find(key, from);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto colon = answer.find_first_not_of(blanks, at + key.size());
    if (colon == std::string_view::npos || answer[colon] != ':')
        return std::nullopt;
    // Blanks are allowed on both sides of the colon. A value that is not a string, such as null,
    // yields no start.
    auto quote = answer.find_first_not_of(blanks, colon + 1);
    if (quote == std::string_view::npos || answer[quote] != '"')
        return std::nullopt;
    return quote + 1;
}

} // namespace

// Decodes from m_read onwards and returns only the new part. The start is searched for until found
// and then kept, so `answer` must be the same text, longer, on the next call. After the closing
// quote further calls return an empty string.
std::string GrowingText::more(std::string_view answer)
{
    std::string gained;
    if (m_complete)
        return gained;
    if (!m_start) {
        m_start = text_start(answer);
        if (!m_start)
            return gained;
        m_read = *m_start;
    }
    // `i` moves on only past something whole. Each break for missing bytes leaves it at the start
    // of the cut character or escape, which the next call then reads again.
    std::size_t i = m_read;
    while (i < answer.size()) {
        char const c = answer[i];
        // Only a bare quote gets here as the string's end; an escaped one is consumed below
        // together with its backslash.
        if (c == '"') {
            m_complete = true;
            ++i;
            break;
        }
        if (c != '\\') {
            // A character's bytes come together; one cut short at the end waits for the rest.
            auto const lead = static_cast<unsigned char>(c);
            // The lead byte tells the length: 0xC3 starts two bytes, 0xF0 four. A stray
            // continuation byte counts as one, so the loop still advances.
            std::size_t const length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (i + length > answer.size())
                break;
            gained.append(answer.substr(i, length));
            i += length;
            continue;
        }
        if (i + 1 >= answer.size())
            break;
        char const escaped = answer[i + 1];
        if (escaped != 'u') {
            switch (escaped) {
            case 'n':
                gained += '\n';
                break;
            case 't':
                gained += '\t';
                break;
            case 'r':
                gained += '\r';
                break;
            case 'b':
                gained += '\b';
                break;
            case 'f':
                gained += '\f';
                break;
            default:
                gained += escaped;
                break; // \" \\ \/
            }
            i += 2;
            continue;
        }
        // The check above guarantees i + 2 <= size, so substr cannot throw; with nothing after the
        // u it gives an empty view and hex4 asks to wait.
        auto code = hex4(answer.substr(i + 2));
        if (!code)
            break;
        std::size_t used = 6;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            // The high half of a pair: the low half comes as the next escape.
            if (i + 12 > answer.size())
                break;
            auto low = answer.substr(i + 6, 2) == "\\u" ? hex4(answer.substr(i + 8)) : std::nullopt;
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                used = 12;
            } else {
                *code = 0xFFFD;
            }
        } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
            *code = 0xFFFD;
        }
        append_utf8(gained, *code);
        i += used;
    }
    m_read = i;
    return gained;
}

void ChatStream::take(std::string_view bytes)
{
    // Lines end with \n; a chunk may end anywhere, even inside a character.
    m_partial.append(bytes);
    // `from` is the start of the first line not yet handled. What remains after the last \n stays
    // in m_partial for the next call.
    std::size_t from = 0;
    for (auto end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n', from)) {
        line(std::string_view(m_partial).substr(from, end - from));
        from = end + 1;
    }
    // Erased only after the loop, because line() is given views into m_partial and `from` counts
    // from its old beginning.
    m_partial.erase(0, from);
}

void ChatStream::line(std::string_view text)
{
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    if (text.empty() || text.starts_with(':'))
        return; // an event's end, or a comment
    // Without a colon the whole line is the field name and the value is empty.
    auto const colon = text.find(':');
    auto const field = text.substr(0, colon);
    auto value = colon == std::string_view::npos ? std::string_view{} : trimmed(text.substr(colon + 1));
    if (field == "error") {
        // Some servers report a failure after the 200 on a line of its own.
        auto error = Json::parse(value, nullptr, false);
        if (error.is_object() && error.contains("error"))
            m_error = error.dump();
        else
            m_error = Json{ { "error", error.is_discarded() ? Json(std::string(value)) : error } }.dump();
        return;
    }
    if (field != "data")
        return; // event:, id:, retry:
    // Set before the value is parsed, so [DONE] or a malformed chunk also marks the answer as an
    // event stream.
    m_events = true;
    if (value == "[DONE]") {
        m_done = true;
        return;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which is no object,
    // and the chunk is skipped.
    auto chunk = Json::parse(value, nullptr, false);
    if (!chunk.is_object())
        return;
    if (chunk.contains("error") && !chunk["error"].is_null()) {
        m_error = Json{ { "error", chunk["error"] } }.dump();
        return;
    }
    // Must come before the look at choices: the chunk with the usage may have an empty choices
    // array, and the function returns there.
    if (auto usage = chunk.find("usage"); usage != chunk.end() && usage->is_object())
        m_usage = usage->dump();
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty())
        return; // the usage chunk has none
    auto const& choice = choices->front();
    // A null finish_reason is not a string, so it does not wipe out a reason already stored.
    if (auto finish = choice.find("finish_reason"); finish != choice.end() && finish->is_string())
        m_finish_reason = finish->get<std::string>();
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object())
        return;
    // reasoning_content and reasoning are the model's thinking, not its answer.
    if (auto content = delta->find("content"); content != delta->end() && content->is_string())
        m_content += content->get_ref<std::string const&>();
}

// Builds the reply from what has come so far; finish_reason and usage are left out if the stream
// gave none.
std::string ChatStream::as_reply() const
{
    Json choice{ { "index", 0 }, { "message", { { "role", "assistant" }, { "content", m_content } } } };
    if (!m_finish_reason.empty())
        choice["finish_reason"] = m_finish_reason;
    Json reply{ { "choices", Json::array({ choice }) } };
    if (!m_usage.empty())
        reply["usage"] = Json::parse(m_usage);
    // The replace handler writes U+FFFD for invalid UTF-8, where dump would otherwise throw.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace quorvel::server::chat
