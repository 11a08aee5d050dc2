#pragma once

// Private to the GTK platform: our own pages' scheme, served by the host.
#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/platform.h"

namespace quorvel::platform {

using SchemeHandler = std::function<Result<SchemeResponse>(std::string_view url)>;

// Has every view of `context` take its requests for `scheme` to `handler`.
void register_uri_scheme(WebKitWebContext* context, std::string const& scheme, SchemeHandler handler);

} // namespace quorvel::platform
