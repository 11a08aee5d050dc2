// A later start, for the single-instance tests: claims APP_ID with `show` or `capture` (and
// `replace` for an automation start) and reports what happened: exit 0 when it handed the request
// over, 3 when it became the primary itself, 1 on failure.
#include <cstring>
#include <iostream>

#include "platform/gtk/gtk_single_instance.h"

namespace {

int claim(char** argv, bool replace)
{
    using quorvel::platform::GtkSingleInstance;
    using quorvel::platform::LaunchRequest;
    auto request = std::strcmp(argv[2], "capture") == 0 ? LaunchRequest::Capture
        : std::strcmp(argv[2], "background") == 0       ? LaunchRequest::Background
                                                        : LaunchRequest::Show;
    GtkSingleInstance::ClaimOptions options;
    options.takeover = replace ? GtkSingleInstance::Takeover::Replace : GtkSingleInstance::Takeover::HandOver;
    auto claim = GtkSingleInstance::claim(argv[1], request, options);
    if (claim.is_error()) {
        std::cerr << claim.error().message << "\n";
        return 1;
    }
    return claim.value().outcome == GtkSingleInstance::Claim::Outcome::HandedOver ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    try {
        return claim(argv, argc > 3 && std::strcmp(argv[3], "replace") == 0);
    } catch (std::exception const& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
