/*
 * Takes a page's message from raw text to one reply. The constructor builds the desktop services
 * around a shared page channel, paste-back state and clipboard lock, then gathers their handlers;
 * handle() parses and checks a request against the generated table and picks the thread, and run()
 * calls the handler and wraps what it returns. Register handlers before requests arrive: worker
 * threads read the handler map without a lock.
 */
#include "bridge/host_services.h"

#include <algorithm>
#include <iostream>
#include <random>

#include "bridge/answer_envelope.h"
#include "bridge/argument_check.h"
#include "bridge/operations_table.h"

namespace quorvel::bridge {

namespace {

std::string random_page_key()
{
    std::random_device source;
    // Each draw is four bits and both bounds are inclusive, so 32 of them make a 128-bit key and
    // no index passes the end of the digit string.
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string key;
    for (int i = 0; i < 32; ++i)
        key.push_back("0123456789abcdef"[nibble(source)]);
    return key;
}

OperationSpec const* find_operation(std::string_view name)
{
    auto const& table = generated::operations;
    auto found = std::find_if(
        table.begin(), table.end(), [name](OperationSpec const& operation) { return operation.name == name; });
    return found == table.end() ? nullptr : &*found;
}

template<std::size_t N> bool contains(std::array<std::string_view, N> const& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

HostServices::HostServices(platform::Platform& platform, HostServicesOptions options)
    : m_platform(platform)
    , m_options(std::move(options))
    , m_paste_back(platform)
    , m_shortcuts(platform, m_pages, m_paste_back)
    , m_clipboard(platform, m_clipboard_lock)
    , m_programs(platform, m_pages, m_paste_back, m_options.url_to_open)
    , m_window(platform, m_pages, m_options.product_name)
    , m_paste_back_service(platform, m_paste_back, m_pages, m_clipboard_lock)
{
    // Settled before any handler or script can use it, so page_key() and the check in handle()
    // agree for the whole run.
    if (m_options.page_key.empty())
        m_options.page_key = random_page_key();
    m_shortcuts.register_handlers(m_handlers);
    m_clipboard.register_handlers(m_handlers);
    m_programs.register_handlers(m_handlers);
    m_window.register_handlers(m_handlers);
    m_paste_back_service.register_handlers(m_handlers);
    m_pages.register_handlers(m_handlers);
    m_workers = std::make_unique<WorkerPool>(m_options.worker_threads);
}

HostServices::~HostServices()
{
    m_workers.reset();
}

std::span<OperationSpec const> HostServices::operations()
{
    return generated::operations;
}

Result<void> HostServices::check_handlers() const
{
    auto found = disagreements(operations(), m_handlers);
    if (found.empty())
        return {};
    std::string text = "the page's operations and their handlers disagree:";
    for (auto const& line : found)
        text += " " + line + ";";
    // Every line was added with a semicolon after it; this drops the last, so two lines read "...
    // disagree: first; second".
    text.pop_back();
    return Error::from(text);
}

void HostServices::add_window(platform::Window& window)
{
    m_windows.push_back(&window);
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
    // The type is tested before the text is read, because get<std::string>() throws on a key such
    // as 7.
    auto key = request.find("key");
    if (key == request.end() || !key->is_string() || key->get<std::string>() != m_options.page_key)
        return;

    // Only the committed document of our own page is answered; a page from anywhere else (or any
    // page while one of another origin comes or goes) learns nothing, not even that it was refused.
    if (!platform::is_page_of(m_options.page_origin, message.page_url))
        return;

    // Passing the text through Json escapes quotes and backslashes in names the page supplied. It
    // refers to `reply`, so it must not be used once the reply has moved into a task.
    auto fail = [&reply](std::string const& text) { reply(answer_envelope(false, dump(Json(text)))); };

    auto operation_name = request.value("operation", Json()).is_string() ? request["operation"].get<std::string>() : "";
    if (contains(generated::refused, operation_name)) {
        auto bar = operation_name.find('|');
        fail(operation_name.substr(0, bar) + " > " + operation_name.substr(bar + 1));
        return;
    }
    auto const* operation = find_operation(operation_name);
    if (operation == nullptr) {
        auto bar = operation_name.find('|');
        // Only a name with a bar can blame its module: `fs|readFile` reports the module `fs`,
        // while `store|frobnicate` and `deleteEverything` report the whole name.
        if (bar != std::string::npos && !contains(generated::modules, std::string_view(operation_name).substr(0, bar)))
            fail("unknown module `" + operation_name.substr(0, bar) + "`");
        else
            fail("unknown operation `" + operation_name + "`");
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
    // A missing `args` has become an empty object and passes; null or a list fails here.
    if (!args.is_object()) {
        fail("the arguments must be an object");
        return;
    }
    // Must come before any handler runs: in handlers.h the reader of a required argument
    // dereferences its pointer without testing it.
    if (auto checked = check_arguments(args, operation->args); checked.is_error()) {
        fail(checked.error().message);
        return;
    }

    switch (operation->thread) {
    case Thread::Main: {
        Request decoded{ operation, std::move(args), Caller{ window_label } };
        run(decoded, reply);
        return;
    }
    // The task owns the arguments, the reply and a copy of the label, since handle() may return
    // before it runs. It is mutable because run() lets the handler move values out of the
    // arguments.
    case Thread::Worker:
        m_workers->post([this, decoded = Request{ operation, std::move(args), Caller{ window_label } },
                            reply = std::move(reply)]() mutable { run(decoded, reply); });
        return;
    case Thread::Modal:
        m_platform.post([this, decoded = Request{ operation, std::move(args), Caller{ window_label } },
                            reply = std::move(reply)]() mutable { run(decoded, reply); });
        return;
    }
}

void HostServices::run(Request& request, platform::PageReply const& reply) const
{
    auto const& operation = *request.operation;
    auto const* handler = m_handlers.find(operation.name);
    Result<Json> result = Error::from("the " + std::string(operation.module) + " service is not running");
    // Kinds are compared on each call, since nothing here forces check_handlers() to have been
    // run. A handler of other kinds would read arguments at the wrong type or index.
    if (handler != nullptr && !agrees(operation, *handler))
        result = Error::from("the handler of `" + std::string(operation.name) + "` does not match operations.json");
    else if (handler != nullptr)
        result = handler->call(request.caller, operation.args, request.args);

    if (result.is_ok())
        reply(answer_envelope(true, dump(result.value())));
    else
        reply(answer_envelope(false, dump(Json(result.error().message))));
}

void HostServices::open_outside(std::string url)
{
    // Through openUrl itself: the same rule and the same opener as a request of the page.
    m_workers->post([this, url = std::move(url)] {
        auto opened = m_programs.open_url(url);
        if (opened.is_error())
            std::cerr << "Quorvel: " << opened.error().message << "\n";
    });
}

} // namespace quorvel::bridge
