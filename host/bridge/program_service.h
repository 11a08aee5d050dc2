#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge/handlers.h"
#include "bridge/page_channel.h"
#include "bridge/paste_back.h"
#include "bridge/process_table.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// The "programs" service: the one helper program the page may start (the copy script) and the
// addresses it may hand to the system opener.
class ProgramService {
public:
    ProgramService(platform::Platform& platform, PageChannel& pages, PasteBack& paste_back,
        std::function<Result<std::string>(std::string const&)> url_gate = {})
        : m_platform(platform)
        , m_pages(pages)
        , m_paste_back(paste_back)
        , m_url_gate(std::move(url_gate))
    {
    }

    void register_handlers(Handlers& handlers);

    // Under the rule of openUrl, through the system opener; blocks until the opener ends.
    Result<void> open_url(std::string const& url);

    // At a normal end of the event loop.
    void kill_all() { m_programs.kill_all(); }

private:
    Result<int> spawn(Caller const& caller, std::string const& program, std::vector<std::string> args,
        std::optional<Json> const& options, CallbackId on_event);

    platform::Platform& m_platform;
    PageChannel& m_pages;
    PasteBack& m_paste_back;
    std::function<Result<std::string>(std::string const&)> m_url_gate;
    ProcessTable m_programs;
};

// The arguments of the copy script, the one script the "osascript" program may run.
std::vector<std::string> const& copy_script_arguments();

} // namespace quorvel::bridge
