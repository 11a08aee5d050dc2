#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace quorvel::platform {

class HeadlessPlatform;

// A window that only records what was asked of it, for tests.
class HeadlessWindow final : public Window {
public:
    HeadlessWindow(
        HeadlessPlatform& platform, WindowConfig config, WebViewConfig web_view, Platform::WindowEventHandler handler);

    std::string const& label() const override { return m_config.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<bool> is_minimized() const override { return m_minimized; }
    Result<bool> is_visible() const override { return m_visible; }
    void evaluate_script(std::string script) override;

    // Test controls.
    void set_minimized(bool minimized) { m_minimized = minimized; }
    bool focused() const { return m_focused; }
    // Asks to close as the window system would; true when the window is still open.
    bool request_close();
    // Tells the window's handler that its first page load has ended, as the web view would.
    void end_first_load();
    WindowConfig const& config() const { return m_config; }
    WebViewConfig const& web_view() const { return m_web_view; }
    std::vector<std::string> evaluated_scripts() const
    {
        std::lock_guard lock(m_scripts_lock);
        return m_scripts;
    }

private:
    HeadlessPlatform& m_platform;
    WindowConfig m_config;
    WebViewConfig m_web_view;
    Platform::WindowEventHandler m_handler;
    bool m_visible = false;
    bool m_focused = false;
    bool m_minimized = false;
    bool m_closed = false;
    mutable std::mutex m_scripts_lock;
    std::vector<std::string> m_scripts;
};

class HeadlessPlatform final : public Platform {
public:
    HeadlessPlatform();

    Result<Window*> create_window(
        WindowConfig const& config, WebViewConfig web_view, WindowEventHandler on_event) override;
    Result<void> create_tray(TrayConfig const& config, TrayEventHandler on_event) override;
    void set_activation_policy(ActivationPolicy policy) override;
    Result<void> run() override;
    void post(std::function<void()> task) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }
    void exit_now(int status) override;
    void show_message(std::string const& title, std::string const& message) override;
    bool ask(Question const& question) override;
    std::filesystem::path data_directory(std::string_view bundle_id) const override;
    Result<void> register_hot_key(HotKey const& key, std::function<void()> on_press) override;
    Result<void> unregister_hot_key(HotKey const& key) override;
    Result<std::optional<std::string>> read_clipboard_text() override;
    Result<void> write_clipboard_text(std::string const& text) override;
    Result<std::optional<std::string>> read_clipboard_html() override;
    Result<void> write_clipboard_formatted(std::string const& text, std::string const& html) override;
    std::optional<std::filesystem::path> program_path(std::string_view name) const override;
    std::vector<std::string> program_environment() const override { return m_program_environment; }
    std::vector<std::string> url_opener() const override { return m_url_opener; }
    std::optional<ForeignWindow> focused_foreign_window() override;
    Result<void> focus_foreign_window(ForeignWindow const& window) override;
    Result<ForeignFocus> foreign_focus(ForeignWindow const& window) override;
    Result<void> offer_clipboard_text(std::string const& text, ForeignWindow const& reader) override;
    Result<void> offer_clipboard_formatted(
        std::string const& text, std::string const& html, ForeignWindow const& reader) override;
    // The HTML a program offers beside the clipboard text, for the reads.
    void set_clipboard_html(std::optional<std::string> html);
    Result<void> press_paste(PasteChord chord) override;
    Result<std::uint64_t> offered_text_reads() override;
    Result<bool> starts_at_login() const override { return m_starts_at_login.load(); }
    Result<void> set_starts_at_login(bool on) override
    {
        m_starts_at_login = on;
        return {};
    }
    void on_quit_request(std::function<void()> handler) override { m_quit_request = std::move(handler); }

    // Test controls and records.
    void record(std::string call)
    {
        std::lock_guard lock(m_calls_lock);
        m_calls.push_back(std::move(call));
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_calls_lock);
        return m_calls;
    }
    void clear_calls()
    {
        std::lock_guard lock(m_calls_lock);
        m_calls.clear();
    }
    // Runs queued main-thread work, as the event loop would between events.
    void drain();
    // Drains until `done` holds or the time is up; false on time-out.
    bool drain_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
    void click_tray(TrayEvent const& event);
    HeadlessWindow* window(std::string_view label);
    std::optional<TrayConfig> const& tray() const { return m_tray; }
    std::optional<int> exit_status() const { return m_exit_status; }
    void fail_next_window() { m_fail_next_window = true; }
    void answer_questions(bool answer) { m_answer = answer; }
    // Answers for the next questions, in order; once used up, the answer_questions one applies.
    void script_answers(std::vector<bool> const& answers) { m_scripted_answers.assign(answers.begin(), answers.end()); }
    void set_data_root(std::filesystem::path root) { m_data_root = std::move(root); }
    // Simulates a press of a registered key; false when nothing is registered for it.
    bool press_hot_key(HotKey const& key);
    // A key that another program holds: registering it fails.
    void take_hot_key(std::string key) { m_taken_keys.push_back(std::move(key)); }
    std::optional<std::string> clipboard() const;
    void set_clipboard(std::optional<std::string> text);
    void set_program(std::string name, std::filesystem::path path) { m_programs[std::move(name)] = std::move(path); }
    void set_program_environment(std::vector<std::string> environment)
    {
        m_program_environment = std::move(environment);
    }
    void set_url_opener(std::vector<std::string> command) { m_url_opener = std::move(command); }
    // The window of another program that has the keyboard, as focused_foreign_window reports it.
    void set_foreign_window(std::optional<ForeignWindow> window) { m_foreign_window = std::move(window); }
    // What foreign_focus answers, in order; the last one stays.
    void script_foreign_focus(std::vector<ForeignFocus> answers) { m_foreign_focus = std::move(answers); }
    // The paste step of that name ("focus_foreign_window", "foreign_focus", "offer_clipboard_text",
    // "press_paste", "offered_text_reads") fails from now on.
    void fail_paste_step(std::string step) { m_failing_paste_step = std::move(step); }
    // The reads of an offered text: `at_offer` of them as soon as it is offered (a clipboard
    // manager's), then one at each time of `after_keystroke` after the paste keystroke. By default
    // none at the offer and one right after the keystroke.
    void script_clipboard_reads(unsigned at_offer, std::vector<std::chrono::milliseconds> after_keystroke);
    // What the clipboard held at each scripted read after the keystroke, so what that paste got.
    std::vector<std::optional<std::string>> texts_read() const;
    // As the system's SIGTERM would; false when nobody asked to hear it.
    bool request_quit()
    {
        if (!m_quit_request)
            return false;
        m_quit_request();
        return true;
    }

private:
    std::thread::id m_main_thread;
    mutable std::mutex m_calls_lock;
    std::vector<std::string> m_calls;
    std::vector<std::unique_ptr<HeadlessWindow>> m_windows;
    std::mutex m_queue_lock;
    std::deque<std::function<void()>> m_queue;
    std::optional<TrayConfig> m_tray;
    TrayEventHandler m_tray_handler;
    std::optional<int> m_exit_status;
    bool m_fail_next_window = false;
    bool m_answer = false;
    std::deque<bool> m_scripted_answers;
    std::filesystem::path m_data_root = "/tmp/quorvel-headless";
    std::map<std::pair<std::uint8_t, std::string>, std::function<void()>> m_hot_keys;
    std::vector<std::string> m_taken_keys;
    mutable std::mutex m_clipboard_lock;
    std::optional<std::string> m_clipboard;
    std::optional<std::string> m_clipboard_html;
    std::map<std::string, std::filesystem::path, std::less<>> m_programs;
    std::vector<std::string> m_program_environment;
    std::vector<std::string> m_url_opener{ "/bin/true" };
    std::optional<ForeignWindow> m_foreign_window;
    std::vector<ForeignFocus> m_foreign_focus{ ForeignFocus::Focused };
    std::string m_failing_paste_step;
    // Under m_clipboard_lock, as the clipboard's history is.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::optional<std::string>>> m_clipboard_history;
    bool m_offered = false;
    std::optional<std::chrono::steady_clock::time_point> m_keystroke;
    unsigned m_reads_at_offer = 0;
    std::vector<std::chrono::milliseconds> m_reads_after_keystroke{ std::chrono::milliseconds(0) };
    std::atomic<bool> m_starts_at_login{ false };
    std::function<void()> m_quit_request;
};

} // namespace quorvel::platform
