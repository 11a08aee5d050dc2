#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::server::chat {

// The rewrite's text out of a JSON answer that is still being written: the characters of its generatedText
// string so far, escapes decoded, and whether that string is closed.
class GrowingText {
public:
    // `answer`: all of the answer so far (it only ever grows). Returns what generatedText gained, whole
    // characters only.
    std::string more(std::string_view answer);
    bool complete() const { return m_complete; }

private:
    std::optional<std::size_t> m_start; // where the string's first character is
    std::size_t m_read{ 0 }; // how far it has been decoded
    bool m_complete{ false };
};

// A chat-completions answer sent as Server-Sent Events (stream: true), read as its bytes arrive, in chunks cut
// anywhere.
class ChatStream {
public:
    void take(std::string_view bytes);

    bool is_event_stream() const { return m_events; } // it had a data: line; else it was an ordinary answer
    bool ended() const { return m_done; } // "data: [DONE]" came
    std::string const& content() const { return m_content; }
    // The error the service sent inside the stream, as an {"error": ...} body; empty when none.
    std::string const& error_body() const { return m_error; }

    // What the answer came to, shaped as an answer that was not streamed.
    std::string as_reply() const;

private:
    void line(std::string_view text);

    std::string m_partial; // a line not yet ended
    std::string m_content;
    std::string m_finish_reason;
    std::string m_usage; // the last usage object, as JSON text
    std::string m_error;
    bool m_events{ false };
    bool m_done{ false };
};

} // namespace quorvel::server::chat
