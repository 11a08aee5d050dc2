#include "bridge/host_services.h"

#include <algorithm>
#include <iostream>
#include <random>

#include "bridge/url_rule.h"

namespace quorvel::bridge {

namespace {

enum class Where {
    // Carried out at once on the interface thread (hot keys, window operations, listen).
    Main,
    // Carried out on a worker thread.
    Worker,
    // A modal box: queued to the interface thread and answered when it closes.
    Modal,
};

struct Operation {
    std::vector<Argument> args;
    Where where;
};

using Kind = ArgumentKind;

std::map<std::string, Operation, std::less<>> const& operations()
{
    static std::map<std::string, Operation, std::less<>> const table{
        { "registerShortcut", { { { "accelerator", Kind::String }, { "handler", Kind::Callback } }, Where::Main } },
        { "isShortcutRegistered", { { { "accelerator", Kind::String } }, Where::Main } },
        { "unregisterShortcut", { { { "accelerator", Kind::String } }, Where::Main } },
        { "readClipboardText", { {}, Where::Worker } },
        { "writeClipboardText", { { { "text", Kind::String } }, Where::Worker } },
        { "spawnProgram",
            { { { "program", Kind::String }, { "args", Kind::StringList }, { "options", Kind::OptionalObject },
                  { "onEvent", Kind::Callback } },
                Where::Worker } },
        { "openUrl", { { { "url", Kind::String } }, Where::Worker } },
        { "setFocus", { { { "label", Kind::String } }, Where::Main } },
        { "show", { { { "label", Kind::String } }, Where::Main } },
        { "captureSource", { {}, Where::Worker } },
        { "pasteBack",
            { { { "capture", Kind::Number }, { "text", Kind::String }, { "restore", Kind::NullableString } },
                Where::Worker } },
        { "showMessage", { { { "message", Kind::String } }, Where::Modal } },
        { "listen",
            { { { "event", Kind::String }, { "windowLabel", Kind::NullableString }, { "handler", Kind::Callback } },
                Where::Main } },
        { "store|set",
            { { { "path", Kind::String }, { "key", Kind::String }, { "value", Kind::Any } }, Where::Worker } },
        { "store|get", { { { "path", Kind::String }, { "key", Kind::String } }, Where::Worker } },
        { "store|has", { { { "path", Kind::String }, { "key", Kind::String } }, Where::Worker } },
        { "store|delete", { { { "path", Kind::String }, { "key", Kind::String } }, Where::Worker } },
        { "store|clear", { { { "path", Kind::String } }, Where::Worker } },
        { "store|reset", { { { "path", Kind::String } }, Where::Worker } },
        { "store|keys", { { { "path", Kind::String } }, Where::Worker } },
        { "store|values", { { { "path", Kind::String } }, Where::Worker } },
        { "store|entries", { { { "path", Kind::String } }, Where::Worker } },
        { "store|length", { { { "path", Kind::String } }, Where::Worker } },
        { "store|load", { { { "path", Kind::String } }, Where::Worker } },
        { "store|save", { { { "path", Kind::String } }, Where::Worker } },
        { "oauth|start", { { { "config", Kind::OptionalObject } }, Where::Worker } },
        { "oauth|cancel", { { { "port", Kind::Number } }, Where::Worker } },
        { "autostart|get", { {}, Where::Worker } },
        { "autostart|set", { { { "enabled", Kind::Boolean } }, Where::Worker } },
    };
    return table;
}

std::vector<std::string> const refused{ "app|show", "app|hide", "dialog|open", "dialog|save", "dialog|confirm",
    "notification|all" };
std::vector<std::string_view> const modules{ "window", "shell", "event", "clipboard", "globalShortcut", "app", "dialog",
    "notification", "store", "oauth", "autostart" };

std::string random_page_key()
{
    std::random_device source;
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string key;
    for (int i = 0; i < 32; ++i)
        key.push_back("0123456789abcdef"[nibble(source)]);
    return key;
}

std::string dump(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_callback_id(Json const& value)
{
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFULL;
}

Result<void> check_argument(Json const& args, Argument const& argument)
{
    auto name = std::string(argument.name);
    auto found = args.find(name);
    bool present = found != args.end();
    if (!present) {
        if (argument.kind == Kind::OptionalObject || argument.kind == Kind::NullableString)
            return {};
        return Error::from("missing argument `" + name + "`");
    }
    auto const& value = *found;
    auto wrong = [&](std::string_view expected) {
        return Error::from("argument `" + name + "` must be " + std::string(expected));
    };
    switch (argument.kind) {
    case Kind::String:
        return value.is_string() ? Result<void>() : wrong("a string");
    case Kind::NullableString:
        return value.is_string() || value.is_null() ? Result<void>() : wrong("a string or null");
    case Kind::Number:
        return value.is_number() ? Result<void>() : wrong("a number");
    case Kind::Boolean:
        return value.is_boolean() ? Result<void>() : wrong("true or false");
    case Kind::Callback:
        return is_callback_id(value) ? Result<void>() : wrong("a callback id");
    case Kind::StringList:
        if (!value.is_array()
            || !std::all_of(value.begin(), value.end(), [](Json const& item) { return item.is_string(); }))
            return wrong("a list of strings");
        return {};
    case Kind::OptionalObject:
        return value.is_object() || value.is_null() ? Result<void>() : wrong("an object");
    case Kind::Any:
        return {};
    }
    return {};
}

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

bool is_valid_event_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
    });
}

HostServices::HostServices(platform::Platform& platform, HostServicesOptions options)
    : m_platform(platform)
    , m_options(std::move(options))
    , m_paste_back(platform)
{
    if (m_options.page_key.empty())
        m_options.page_key = random_page_key();
    m_workers = std::make_unique<WorkerPool>(m_options.worker_threads);
}

HostServices::~HostServices()
{
    m_workers.reset();
}

void HostServices::register_service(std::string name, ServiceHandler handler)
{
    m_services[std::move(name)] = std::move(handler);
}

void HostServices::add_window(platform::Window& window)
{
    m_windows.push_back(&window);
}

std::map<std::string, std::vector<Argument>> HostServices::catalogue()
{
    std::map<std::string, std::vector<Argument>> result;
    for (auto const& [name, operation] : operations())
        result.emplace(name, operation.args);
    return result;
}

std::vector<std::string> HostServices::refused_operations()
{
    return refused;
}

void HostServices::handle(
    platform::PageMessage const& message, platform::PageReply reply, std::string const& window_label)
{
    Json request;
    try {
        request = parse_json(message.body);
    } catch (Json::exception const&) {
        // Without a readable page key this is not one of our requests: never answered.
        return;
    }
    if (!request.is_object())
        return;
    auto key = request.find("key");
    if (key == request.end() || !key->is_string() || key->get<std::string>() != m_options.page_key)
        return;

    // Only the committed document of our own page is answered; a page from anywhere else (or any
    // page while one of another origin comes or goes) learns nothing, not even that it was refused.
    if (!platform::is_page_of(m_options.page_origin, message.page_url))
        return;

    auto fail = [&reply](std::string const& text) { reply(false, dump(Json(text))); };

    auto operation_name = request.value("operation", Json()).is_string() ? request["operation"].get<std::string>() : "";
    if (std::find(refused.begin(), refused.end(), operation_name) != refused.end()) {
        auto bar = operation_name.find('|');
        fail(operation_name.substr(0, bar) + " > " + operation_name.substr(bar + 1));
        return;
    }
    auto found = operations().find(operation_name);
    if (found == operations().end()) {
        auto bar = operation_name.find('|');
        if (bar != std::string::npos
            && std::find(modules.begin(), modules.end(), std::string_view(operation_name).substr(0, bar))
                == modules.end()) {
            fail("unknown module `" + operation_name.substr(0, bar) + "`");
        } else {
            fail("unknown operation `" + operation_name + "`");
        }
        return;
    }

    for (auto const* id : { "success", "failure" }) {
        if (!request.contains(id) || !is_callback_id(request[id])) {
            fail(std::string("missing argument `") + id + "`");
            return;
        }
    }
    // Moved, not copied: it may hold a large value for the store.
    auto found_args = request.find("args");
    Json args = found_args == request.end() ? Json::object() : std::move(*found_args);
    if (!args.is_object()) {
        fail("the arguments must be an object");
        return;
    }
    for (auto const& argument : found->second.args) {
        auto checked = check_argument(args, argument);
        if (checked.is_error()) {
            fail(checked.error().message);
            return;
        }
    }

    Request decoded{ operation_name, std::move(args), window_label };
    switch (found->second.where) {
    case Where::Main:
        run(decoded, reply);
        return;
    case Where::Worker:
        m_workers->post(
            [this, decoded = std::move(decoded), reply = std::move(reply)]() mutable { run(decoded, reply); });
        return;
    case Where::Modal:
        m_platform.post([this, text = decoded.args["message"].get<std::string>(), reply = std::move(reply)] {
            m_platform.show_message(m_options.product_name, text);
            reply(true, "null");
        });
        return;
    }
}

void HostServices::run(Request const& request, platform::PageReply const& reply)
{
    using Handler = Result<Json> (HostServices::*)(Request const&);
    static std::map<std::string_view, Handler> const handlers{
        { "registerShortcut", &HostServices::register_shortcut },
        { "isShortcutRegistered", &HostServices::is_shortcut_registered },
        { "unregisterShortcut", &HostServices::unregister_shortcut },
        { "readClipboardText", &HostServices::read_clipboard_text },
        { "writeClipboardText", &HostServices::write_clipboard_text },
        { "spawnProgram", &HostServices::spawn_program },
        { "openUrl", &HostServices::open_url },
        { "setFocus", &HostServices::window_operation },
        { "show", &HostServices::window_operation },
        { "listen", &HostServices::listen },
        { "captureSource", &HostServices::capture_source },
        { "pasteBack", &HostServices::paste_back },
    };

    auto const& name = request.operation;
    Result<Json> result = Error::from("unknown operation `" + name + "`");
    if (auto handler = handlers.find(name); handler != handlers.end()) {
        result = (this->*handler->second)(request);
    } else if (auto bar = name.find('|'); bar != std::string::npos) {
        // "service|operation": the services registered at start-up.
        auto service = m_services.find(std::string_view(name).substr(0, bar));
        if (service == m_services.end())
            result = Error::from("the " + name.substr(0, bar) + " service is not running");
        else
            result = service->second(std::string_view(name).substr(bar + 1), request.args, request.window_label);
    }

    if (result.is_ok())
        reply(true, dump(result.value()));
    else
        reply(false, dump(Json(result.error().message)));
}

Result<Json> HostServices::register_shortcut(Request const& request)
{
    auto text = request.args["accelerator"].get<std::string>();
    auto accelerator = TRY(parse_accelerator(text));
    if (!accelerator.registrable) {
        return Error::from("shortcut `" + text + "` cannot be registered: "
            + (accelerator.key.empty() ? std::string("it has no key") : "its key has no key code"));
    }
    if (auto global = check_global_shortcut(accelerator); global.is_error())
        return Error::from("shortcut `" + text + "` cannot be registered: " + global.error().message);
    if (m_shortcuts.contains(text))
        return Error::from("shortcut `" + text + "` is already registered");
    for (auto const& [other, shortcut] : m_shortcuts) {
        if (shortcut.accelerator == accelerator)
            return Error::from(std::string("shortcut `")
                                   .append(text)
                                   .append("` is already registered as `")
                                   .append(other)
                                   .append("`"));
    }

    auto handler = request.args["handler"].get<std::uint32_t>();
    auto label = request.window_label;
    TRY(m_platform.register_hot_key(platform::HotKey{ accelerator.modifiers, accelerator.key },
        [this, text, handler, label] { (void)call_page(label, handler, Json(text)); }));
    m_shortcuts.emplace(text, Shortcut{ accelerator, handler, label });
    return Json(nullptr);
}

Result<Json> HostServices::is_shortcut_registered(Request const& request)
{
    return Json(m_shortcuts.contains(request.args["accelerator"].get<std::string>()));
}

Result<Json> HostServices::unregister_shortcut(Request const& request)
{
    auto found = m_shortcuts.find(request.args["accelerator"].get<std::string>());
    if (found == m_shortcuts.end())
        return Json(nullptr);
    auto const& accelerator = found->second.accelerator;
    TRY(m_platform.unregister_hot_key(platform::HotKey{ accelerator.modifiers, accelerator.key }));
    m_shortcuts.erase(found);
    return Json(nullptr);
}

Result<Json> HostServices::read_clipboard_text(Request const& /*request*/)
{
    std::lock_guard lock(m_clipboard_lock);
    auto text = TRY(m_platform.read_clipboard_text());
    return text ? Json(*text) : Json(nullptr);
}

Result<Json> HostServices::write_clipboard_text(Request const& request)
{
    std::lock_guard lock(m_clipboard_lock);
    TRY(m_platform.write_clipboard_text(request.args["text"].get<std::string>()));
    return Json(nullptr);
}

Result<Json> HostServices::spawn_program(Request const& request)
{
    auto program = request.args["program"].get<std::string>();
    auto executable = m_platform.program_path(program);
    if (!executable)
        return Error::from("program `" + program + "` is not allowed");
    auto args = request.args["args"].get<std::vector<std::string>>();
    // The script runner would run any script the page sends; only the copy script is ours.
    if (program == "osascript" && args != copy_script_arguments())
        return Error::from("program `osascript` may only run the copy script");

    // The helper runs with the host's fixed environment and folder: a page that could set them
    // could load a library of its choosing into it (LD_PRELOAD) or point it at files of its own.
    auto options = request.args.value("options", Json(nullptr));
    if (options.is_object()) {
        for (auto const* name : { "env", "cwd" }) {
            if (auto found = options.find(name); found != options.end() && !found->is_null())
                return Error::from(
                    std::string("option `") + name + "` is not accepted: programs run as the host sets them up");
        }
    }
    SpawnRequest spawn{ *executable, std::move(args), std::nullopt, m_platform.program_environment() };
    // The copy keystroke goes to whichever window has the keyboard: that is where the text
    // comes from, and the only window a paste back may ever type into.
    if (program == "osascript")
        m_paste_back.note_capture();

    // Events may reach the page before this answer does; the page keeps the last one
    // ("Terminated") until its "close" listener is attached, so nothing is lost.
    auto handler = request.args["onEvent"].get<std::uint32_t>();
    auto label = request.window_label;
    auto pid = TRY(m_programs.spawn(spawn, [this, label, handler](ProcessEvent const& event) {
        (void)call_page(label, handler, process_event_json(event));
    }));
    return Json(pid);
}

Result<Json> HostServices::open_url(Request const& request)
{
    auto url = request.args["url"].get<std::string>();
    auto checked = url_to_open(url);
    if (checked.is_error())
        return Error::from("the URL `" + url + "` may not be opened: " + checked.error().message);
    auto command = m_platform.url_opener();
    command.push_back(checked.release_value());
    auto status = TRY(run_and_wait(command));
    if (status != 0)
        return Error::from(command.front() + " could not open the URL (exit status " + std::to_string(status) + ")");
    return Json(nullptr);
}

void HostServices::open_outside(std::string url)
{
    // Through openUrl itself: the same rule and the same opener as a request of the page.
    m_workers->post([this, url = std::move(url)] {
        auto opened = open_url(Request{ "openUrl", Json{ { "url", url } }, {} });
        if (opened.is_error())
            std::cerr << "Quorvel: " << opened.error().message << "\n";
    });
}

Result<Json> HostServices::window_operation(Request const& request)
{
    auto label = request.args["label"].get<std::string>();
    auto found = std::find_if(
        m_windows.begin(), m_windows.end(), [&](auto const* window) { return window->label() == label; });
    if (found == m_windows.end())
        return Error::from("no window `" + label + "`");
    if (request.operation == "setFocus")
        TRY((*found)->set_focus());
    else
        TRY((*found)->show());
    return Json(nullptr);
}

Result<Json> HostServices::listen(Request const& request)
{
    auto event = request.args["event"].get<std::string>();
    if (!is_valid_event_name(event))
        return Error::from("invalid event name `" + event + "`: use letters, digits, '-', '/', ':' and '_'");
    {
        std::lock_guard const guard(m_listen_lock);
        m_listened[request.window_label].insert(std::move(event));
    }
    return Json(m_next_listener++);
}

Result<Json> HostServices::capture_source(Request const& /*request*/)
{
    auto source = m_paste_back.source();
    return Json{ { "capture", source.capture }, { "pasteBack", source.can_paste_back },
        { "application", source.application.empty() ? Json(nullptr) : Json(source.application) } };
}

Result<Json> HostServices::paste_back(Request const& request)
{
    auto found = std::find_if(m_windows.begin(), m_windows.end(),
        [&](auto const* window) { return window->label() == request.window_label; });
    if (found == m_windows.end())
        return Error::from("no window `" + request.window_label + "`");
    auto const& capture = request.args["capture"];
    if (!capture.is_number_unsigned())
        return Error::from("argument `capture` must be a capture's number");
    auto restore = request.args.value("restore", Json(nullptr));
    std::lock_guard lock(m_clipboard_lock);
    TRY(m_paste_back.run(capture.get<std::uint64_t>(), request.args["text"].get<std::string>(),
        restore.is_string() ? std::optional<std::string>(restore.get<std::string>()) : std::nullopt, **found));
    return Json(nullptr);
}

Result<void> HostServices::call_page(std::string const& window_label, std::uint32_t callback, Json const& value)
{
    for (auto* window : m_windows) {
        if (window->label() == window_label) {
            window->evaluate_script("window.__QUORVEL__ && window.__QUORVEL__.runCallback(" + std::to_string(callback)
                + ", " + dump(value) + ");");
            return {};
        }
    }
    return Error::from("no window `" + window_label + "`");
}

Result<void> HostServices::emit(std::string_view event, std::optional<std::string> window_label, Json payload)
{
    if (!is_valid_event_name(event))
        return Error::from("invalid event name `" + std::string(event) + "`");
    std::vector<platform::Window*> listening;
    {
        std::lock_guard const guard(m_listen_lock);
        for (auto* window : m_windows) {
            auto const found = m_listened.find(window->label());
            if (found != m_listened.end() && found->second.contains(event))
                listening.push_back(window);
        }
    }
    if (listening.empty())
        return {};
    auto label = window_label ? dump(Json(*window_label)) : std::string("null");
    auto script = "window.__QUORVEL__ && window.__QUORVEL__.dispatchEvent(" + dump(Json(std::string(event))) + ", "
        + label + ", " + dump(payload) + ");";
    for (auto* window : listening)
        window->evaluate_script(script);
    return {};
}

} // namespace quorvel::bridge
