/*
 * Stands in for the desktop in tests: each request is written to a call log or kept in memory, and
 * the outcome comes from flags, lists and scripted answers set beforehand. Work handed to post
 * waits in a queue until drain, drain_until or run executes it on the calling thread, so a
 * window's show or focus is seen only after that. A paste is replayed against the clock, from the
 * offered text, the keystroke time and the scripted read times. The call log, the queue, the
 * clipboard and each window's scripts have their own mutexes.
 */
#include "platform/headless/headless_platform.h"

#include <algorithm>

namespace quorvel::platform {

// The start state is read from m_config because the parameter has been moved from by then; this
// relies on m_config being declared ahead of m_visible and m_focused. The platform is kept by
// reference and must outlive the window.
HeadlessWindow::HeadlessWindow(
    HeadlessPlatform& platform, WindowConfig config, WebViewConfig web_view, Platform::WindowEventHandler handler)
    : m_platform(platform)
    , m_config(std::move(config))
    , m_web_view(std::move(web_view))
    , m_handler(std::move(handler))
    , m_visible(m_config.visible)
    , m_focused(m_config.focused)
{
}

Result<void> HeadlessWindow::show()
{
    m_platform.record(label() + ": show");
    // Like the real window, the effect lands after the caller returns.
    m_platform.post([this] {
        m_visible = true;
        m_minimized = false;
    });
    return {};
}

Result<void> HeadlessWindow::hide()
{
    // Unlike show, nothing is queued here: the flags change before the call returns.
    m_platform.record(label() + ": hide");
    m_visible = false;
    m_focused = false;
    return {};
}

Result<void> HeadlessWindow::set_focus()
{
    // Tested at the call, not when the queued task runs. After show() on a minimized window the
    // queue must be drained first, or this still sees it minimized and drops the request.
    if (m_minimized) {
        m_platform.record(label() + ": set_focus ignored (minimized)");
        return {};
    }
    m_platform.record(label() + ": set_focus");
    m_platform.post([this] {
        m_visible = true;
        m_focused = true;
    });
    return {};
}

void HeadlessWindow::evaluate_script(std::string script)
{
    std::lock_guard lock(m_scripts_lock);
    m_scripts.push_back(std::move(script));
}

void HeadlessWindow::end_first_load()
{
    WindowEvent event(WindowEventKind::FirstLoadEnded);
    if (m_handler)
        m_handler(*this, event);
}

bool HeadlessWindow::request_close()
{
    WindowEvent event(WindowEventKind::CloseRequested);
    if (m_handler)
        m_handler(*this, event);
    // Read after the handler has run, so its decision counts. A closed window stays in the
    // platform's list, which keeps pointers to it valid.
    if (!event.close_cancelled()) {
        m_closed = true;
        m_visible = false;
        m_platform.record(label() + ": closed");
    }
    return !m_closed;
}

HeadlessPlatform::HeadlessPlatform()
    : m_main_thread(std::this_thread::get_id())
{
}

Result<Window*> HeadlessPlatform::create_window(
    WindowConfig const& config, WebViewConfig web_view, WindowEventHandler on_event)
{
    // The failure is used up by one call and leaves no entry in the call log; the next call
    // succeeds.
    if (m_fail_next_window) {
        m_fail_next_window = false;
        return Error::from("the window could not be created");
    }
    record("create_window " + config.label + " " + config.url);
    // Held through unique_ptr so that the returned pointer survives growth of the vector.
    m_windows.push_back(std::make_unique<HeadlessWindow>(*this, config, std::move(web_view), std::move(on_event)));
    return static_cast<Window*>(m_windows.back().get());
}

Result<void> HeadlessPlatform::create_tray(TrayConfig const& config, TrayEventHandler on_event)
{
    record("create_tray");
    m_tray = config;
    m_tray_handler = std::move(on_event);
    return {};
}

void HeadlessPlatform::set_activation_policy(ActivationPolicy policy)
{
    record(policy == ActivationPolicy::Accessory ? "activation_policy accessory" : "activation_policy regular");
}

Result<void> HeadlessPlatform::run()
{
    // Returns once the queue is empty instead of waiting for further events.
    record("run");
    drain();
    return {};
}

void HeadlessPlatform::post(std::function<void()> task)
{
    std::lock_guard lock(m_queue_lock);
    m_queue.push_back(std::move(task));
}

void HeadlessPlatform::exit_now(int status)
{
    // Only notes the status; the process goes on, so a test can look at exit_status afterwards.
    record("exit " + std::to_string(status));
    m_exit_status = status;
}

void HeadlessPlatform::show_message(std::string const& title, std::string const& message)
{
    record("message " + title + ": " + message);
}

bool HeadlessPlatform::ask(Question const& question)
{
    record("ask " + question.title + ": " + question.message);
    // With answers true, false scripted, the first two questions get those and the third gets
    // m_answer.
    if (m_scripted_answers.empty())
        return m_answer;
    bool answer = m_scripted_answers.front();
    m_scripted_answers.pop_front();
    return answer;
}

std::filesystem::path HeadlessPlatform::data_directory(std::string_view bundle_id) const
{
    return m_data_root / bundle_id;
}

Result<void> HeadlessPlatform::register_hot_key(HotKey const& key, std::function<void()> on_press)
{
    // Only the key name is compared, so a taken key is refused under every combination of
    // modifiers. A refusal is not logged.
    for (auto const& taken : m_taken_keys) {
        if (taken == key.key)
            return Error::from("the shortcut is already taken by another program");
    }
    record("register_hot_key " + std::to_string(key.modifiers) + " " + key.key);
    // Registering the same modifiers and key again replaces the earlier callback.
    m_hot_keys[{ key.modifiers, key.key }] = std::move(on_press);
    return {};
}

Result<void> HeadlessPlatform::unregister_hot_key(HotKey const& key)
{
    record("unregister_hot_key " + std::to_string(key.modifiers) + " " + key.key);
    // Erasing a combination that was not registered does nothing, and the call still succeeds.
    m_hot_keys.erase({ key.modifiers, key.key });
    return {};
}

bool HeadlessPlatform::press_hot_key(HotKey const& key)
{
    auto found = m_hot_keys.find({ key.modifiers, key.key });
    if (found == m_hot_keys.end())
        return false;
    found->second();
    return true;
}

Result<std::optional<std::string>> HeadlessPlatform::read_clipboard_text()
{
    return clipboard();
}

Result<void> HeadlessPlatform::write_clipboard_text(std::string const& text)
{
    record("write_clipboard_text " + text);
    set_clipboard(text);
    return {};
}

Result<std::optional<std::string>> HeadlessPlatform::read_clipboard_html()
{
    std::lock_guard lock(m_clipboard_lock);
    return m_clipboard_html;
}

void HeadlessPlatform::set_clipboard_html(std::optional<std::string> html)
{
    std::lock_guard lock(m_clipboard_lock);
    m_clipboard_html = std::move(html);
}

Result<void> HeadlessPlatform::write_clipboard_formatted(std::string const& text, std::string const& html)
{
    record("write_clipboard_formatted " + text + " | " + html);
    // The text must go first, because set_clipboard clears the HTML.
    set_clipboard(text);
    set_clipboard_html(html);
    return {};
}

Result<void> HeadlessPlatform::offer_clipboard_formatted(
    std::string const& text, std::string const& html, ForeignWindow const& reader)
{
    record("offer_clipboard_formatted " + html);
    // This logs a second call and shares the scripted failure of the plain offer. The HTML is set
    // only after success, since storing the text clears it.
    auto offered = offer_clipboard_text(text, reader);
    if (offered.is_ok())
        set_clipboard_html(html);
    return offered;
}

std::optional<ForeignWindow> HeadlessPlatform::focused_foreign_window()
{
    record("focused_foreign_window");
    return m_foreign_window;
}

Result<void> HeadlessPlatform::focus_foreign_window(ForeignWindow const& window)
{
    record("focus_foreign_window " + std::to_string(window.id));
    if (m_failing_paste_step == "focus_foreign_window")
        return Error::from("the window system refused the focus");
    return {};
}

Result<ForeignFocus> HeadlessPlatform::foreign_focus(ForeignWindow const& window)
{
    record("foreign_focus " + std::to_string(window.id));
    if (m_failing_paste_step == "foreign_focus")
        return Error::from("the focus could not be read");
    // The last answer is not removed: with two scripted, A and B, calls give A, B, B and so on.
    auto answer = m_foreign_focus.front();
    if (m_foreign_focus.size() > 1)
        m_foreign_focus.erase(m_foreign_focus.begin());
    return answer;
}

Result<void> HeadlessPlatform::offer_clipboard_text(std::string const& text, ForeignWindow const& reader)
{
    record("offer_clipboard_text " + text + " to " + std::to_string(reader.id));
    // Fails before the clipboard or the offer state is touched, though the attempt is already
    // logged.
    if (m_failing_paste_step == "offer_clipboard_text")
        return Error::from("the clipboard could not be written");
    set_clipboard(text);
    // Locked only now because set_clipboard takes the same non-recursive mutex. Forgetting the
    // keystroke keeps an earlier paste from counting as reads of this offer.
    std::lock_guard lock(m_clipboard_lock);
    m_offered = true;
    m_keystroke.reset();
    return {};
}

Result<void> HeadlessPlatform::press_paste(PasteChord chord)
{
    record(chord == PasteChord::ControlShiftV ? "press_paste ctrl+shift+v" : "press_paste ctrl+v");
    if (m_failing_paste_step == "press_paste")
        return Error::from("the keystroke could not be sent");
    std::lock_guard lock(m_clipboard_lock);
    // The scripted read times count from this moment; a failed press leaves it unset.
    m_keystroke = std::chrono::steady_clock::now();
    return {};
}

// Not recorded as a call: it is asked again and again while a paste is awaited.
Result<std::uint64_t> HeadlessPlatform::offered_text_reads()
{
    if (m_failing_paste_step == "offered_text_reads")
        return Error::from("the clipboard went away");
    std::lock_guard lock(m_clipboard_lock);
    if (!m_offered)
        return 0;
    std::uint64_t reads = m_reads_at_offer;
    if (m_keystroke) {
        auto since = std::chrono::steady_clock::now() - *m_keystroke;
        // With 1 read at the offer and others at 0 and 50 ms, asking 20 ms after the keystroke
        // gives 1 + 1 = 2.
        reads += static_cast<std::uint64_t>(std::count_if(
            m_reads_after_keystroke.begin(), m_reads_after_keystroke.end(), [&](auto at) { return at <= since; }));
    }
    return reads;
}

void HeadlessPlatform::script_clipboard_reads(unsigned at_offer, std::vector<std::chrono::milliseconds> after_keystroke)
{
    std::lock_guard lock(m_clipboard_lock);
    m_reads_at_offer = at_offer;
    m_reads_after_keystroke = std::move(after_keystroke);
}

std::vector<std::optional<std::string>> HeadlessPlatform::texts_read() const
{
    std::lock_guard lock(m_clipboard_lock);
    std::vector<std::optional<std::string>> texts;
    if (!m_keystroke)
        return texts;
    for (auto at : m_reads_after_keystroke) {
        std::optional<std::string> text;
        // The history is in time order, so the last match wins. If "a" was set before the
        // keystroke and "b" 30 ms after it, reads at 0 and 50 ms get "a" and "b".
        for (auto const& [changed, held] : m_clipboard_history) {
            if (changed <= *m_keystroke + at)
                text = held;
        }
        texts.push_back(text);
    }
    return texts;
}

std::optional<std::string> HeadlessPlatform::clipboard() const
{
    std::lock_guard lock(m_clipboard_lock);
    return m_clipboard;
}

void HeadlessPlatform::set_clipboard(std::optional<std::string> text)
{
    std::lock_guard lock(m_clipboard_lock);
    // The history takes its copy before the text is moved away.
    m_clipboard_history.emplace_back(std::chrono::steady_clock::now(), text);
    m_clipboard = std::move(text);
    // A new owner offers only what it says it does.
    m_clipboard_html.reset();
}

std::optional<std::filesystem::path> HeadlessPlatform::program_path(std::string_view name) const
{
    auto found = m_programs.find(name);
    if (found == m_programs.end())
        return std::nullopt;
    return found->second;
}

void HeadlessPlatform::drain()
{
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_queue_lock);
            if (m_queue.empty())
                return;
            // Taken out under the lock but run after its release, so a task may call post itself;
            // what it adds runs in this same drain.
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
    }
}

bool HeadlessPlatform::drain_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        drain();
        // Checked after draining and before the deadline, so even a zero limit gives one full
        // attempt. The short sleep lets other threads post more work.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void HeadlessPlatform::click_tray(TrayEvent const& event)
{
    if (m_tray_handler)
        m_tray_handler(event);
}

HeadlessWindow* HeadlessPlatform::window(std::string_view label)
{
    // The first window created with the label wins, closed or not.
    for (auto& window : m_windows) {
        if (window->label() == label)
            return window.get();
    }
    return nullptr;
}

} // namespace quorvel::platform
