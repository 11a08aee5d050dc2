#include "bridge/program_service.h"

#include "bridge/url_rule.h"

namespace quorvel::bridge {

namespace {

Json process_event_json(ProcessEvent const& event)
{
    auto optional = [](std::optional<int> value) { return value ? Json(*value) : Json(nullptr); };
    switch (event.kind) {
    case ProcessEvent::Kind::Stdout:
        return Json{ { "event", "Stdout" }, { "payload", event.line } };
    case ProcessEvent::Kind::Stderr:
        return Json{ { "event", "Stderr" }, { "payload", event.line } };
    case ProcessEvent::Kind::Error:
        return Json{ { "event", "Error" }, { "payload", event.line } };
    case ProcessEvent::Kind::Terminated:
        return Json{ { "event", "Terminated" },
            { "payload", Json{ { "code", optional(event.code) }, { "signal", optional(event.signal) } } } };
    }
    return nullptr;
}

} // namespace

std::vector<std::string> const& copy_script_arguments()
{
    static std::vector<std::string> const arguments{ "-e", "tell application \"System Events\"", "-e",
        "    keystroke \"c\" using {command down}", "-e", "end tell" };
    return arguments;
}

void ProgramService::register_handlers(Handlers& handlers)
{
    handlers.add("spawnProgram",
        [this](Caller const& caller, std::string const& program, std::vector<std::string> args,
            std::optional<Json> const& options,
            CallbackId on_event) { return spawn(caller, program, std::move(args), options, on_event); });
    handlers.add("openUrl", [this](Caller const&, std::string const& url) { return open_url(url); });
}

Result<int> ProgramService::spawn(Caller const& caller, std::string const& program, std::vector<std::string> args,
    std::optional<Json> const& options, CallbackId on_event)
{
    auto executable = m_platform.program_path(program);
    if (!executable)
        return Error::from("program `" + program + "` is not allowed");
    // The script runner would run any script the page sends; only the copy script is ours.
    if (program == "osascript" && args != copy_script_arguments())
        return Error::from("program `osascript` may only run the copy script");

    // The helper runs with the host's fixed environment and folder: a page that could set them
    // could load a library of its choosing into it (LD_PRELOAD) or point it at files of its own.
    if (options) {
        for (auto const* name : { "env", "cwd" }) {
            if (auto found = options->find(name); found != options->end() && !found->is_null())
                return Error::from(
                    std::string("option `") + name + "` is not accepted: programs run as the host sets them up");
        }
    }
    SpawnRequest spawn{ *executable, std::move(args), std::nullopt, m_platform.program_environment() };
    // The copy keystroke goes to whichever window has the keyboard: that is where the text
    // comes from, and, for a capture the host began, the only window a paste back may ever type
    // into.
    if (program == "osascript")
        m_paste_back.note_capture();

    // Events may reach the page before this answer does; the page keeps the last one
    // ("Terminated") until its "close" listener is attached, so nothing is lost.
    auto label = caller.window_label;
    return m_programs.spawn(spawn, [this, label, on_event](ProcessEvent const& event) {
        (void)m_pages.call_page(label, on_event, process_event_json(event));
    });
}

Result<void> ProgramService::open_url(std::string const& url)
{
    auto checked = url_to_open(url);
    if (checked.is_error())
        return Error::from("the URL `" + url + "` may not be opened: " + checked.error().message);
    auto target = checked.release_value();
    if (m_url_gate) {
        auto gated = m_url_gate(target);
        if (gated.is_error())
            return Error::from("the URL `" + url + "` may not be opened: " + gated.error().message);
        target = gated.release_value();
    }
    auto command = m_platform.url_opener();
    command.push_back(std::move(target));
    auto status = TRY(run_and_wait(command));
    if (status != 0)
        return Error::from(command.front() + " could not open the URL (exit status " + std::to_string(status) + ")");
    return {};
}

} // namespace quorvel::bridge
