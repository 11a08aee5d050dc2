/*
 * Answers WebKit's requests for a custom scheme from a C++ handler. register_uri_scheme() moves
 * the handler to the heap and hands it to the web context with a function that deletes it; WebKit
 * passes it back to answer() with each request. answer() calls it and finishes the request once,
 * with an error or with a stream, status and headers.
 */
#include "platform/gtk/gtk_uri_scheme.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace quorvel::platform {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer data)
{
    auto& serve = *static_cast<SchemeHandler*>(data);
    auto result = serve(webkit_uri_scheme_request_get_uri(request));
    if (result.is_error()) {
        GErrorPtr error(
            g_error_new_literal(g_quark_from_static_string("quorvel-asset"), 1, result.error().message.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto& response = result.value();
    // The stream reads the body in place; the GBytes holds a reference until it is done.
    using Body = std::shared_ptr<std::vector<std::uint8_t> const>;
    // A heap copy of the shared pointer keeps the body alive after `result` is gone. A missing
    // body becomes an empty vector, so the size below is 0 and no null is read.
    auto* held = new Body(response.body ? response.body : std::make_shared<std::vector<std::uint8_t> const>());
    auto size = static_cast<gint64>((*held)->size());
    auto* bytes = g_bytes_new_with_free_func(
        (*held)->data(), (*held)->size(), [](gpointer body) { delete static_cast<Body*>(body); }, held);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference, so the body is freed when the last user of the bytes
    // lets go.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Set after the loop, so it replaces a Content-Type that the handler's own headers may have
    // added.
    soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
    // The reply takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace

void register_uri_scheme(WebKitWebContext* context, std::string const& scheme, SchemeHandler handler)
{
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, new SchemeHandler(std::move(handler)),
        [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

} // namespace quorvel::platform
