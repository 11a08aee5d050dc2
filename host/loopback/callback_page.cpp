/*
 * Produces what the browser is shown during a sign-in: a page carrying a script that reports its
 * own address back to the listener. build_page either writes the built-in page or inserts the
 * script and style into the caller's HTML, and http_answer wraps the result for the socket.
 * Nothing is kept between calls.
 */
#include "loopback/callback_page.h"

#include "base/html.h"

namespace quorvel::loopback {

namespace {

constexpr std::string_view page_style
    = "<style>"
      "body{display:flex;justify-content:center;align-items:center;height:100vh;margin:0;"
      "background-color:#f5f5f4;font-family:'Segoe UI', Tahoma, Geneva, Verdana, sans-serif}"
      ".message-container{text-align:center;padding:20px}"
      ".logo{width:100px;height:auto;margin-bottom:20px}"
      ".message{font-size:1.5em;color:#333}"
      "</style>";

// Replaces each occurrence of a non-empty "from"; an empty one would be found at the same place
// forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    std::size_t position = 0;
    while (true) {
        auto found = text.find(from, position);
        if (found == std::string_view::npos)
            break;
        result.append(text.substr(position, found - position));
        result.append(to);
        // The search goes on in the source text, past the match, so inserted text is never scanned
        // again. That is what lets "<head>" be replaced by something that itself starts with
        // "<head>".
        position = found + from.size();
    }
    result.append(text.substr(position));
    return result;
}

} // namespace

std::string callback_script(std::string_view script_host, std::uint16_t port)
{
    std::string script = "<script>fetch(\"http://";
    script += script_host;
    script += ':';
    script += std::to_string(port);
    script += "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
    return script;
}

std::string build_page(PageSource const& source, std::string_view script_host, std::uint16_t port, LogSink const& log)
{
    auto script = callback_script(script_host, port);
    if (!source.response) {
        std::string page = "<html><head>";
        page += script;
        page += page_style;
        page += "</head><body><div class=\"message-container\"><img class=\"logo\" src=\"";
        page += html_escape(source.site_url + "/logo.png");
        page += "\" alt=\"Logo\"><div class=\"message\">Please close this page and return to the application.</div>"
                "</div></body></html>";
        return page;
    }

    auto const& response = *source.response;
    // The tag is matched literally, so a head with attributes or capitals isn't found and the page
    // falls through to the body check.
    if (response.find("<head>") != std::string::npos)
        return replace_all(response, "<head>", "<head>" + script + std::string(page_style));
    // The caller's page has no plain "<head>" at this point, so the script brings its own.
    auto own_head = "<head>" + script + "</head>" + std::string(page_style);
    if (response.find("<body>") != std::string::npos)
        return replace_all(response, "<body>", own_head + "<body>");
    log("`response` does not contain a body or head element. Prepending a head element...");
    return own_head + response;
}

std::string http_answer(std::string_view page)
{
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: ";
    // The length counts bytes, not characters, as HTTP requires; a check mark in UTF-8 adds three.
    answer += std::to_string(page.size());
    answer += "\r\n\r\n";
    answer += page;
    return answer;
}

} // namespace quorvel::loopback
