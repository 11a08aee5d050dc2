#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/wayland/connection.h"

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace quorvel::platform::wayland {

enum class Selection {
    Clipboard,
    Primary,
};

enum class Sensitivity {
    Plain,
    // Kept out of clipboard managers' history: the text is offered with the hint that password
    // managers give (KDE's Klipper and others honour it).
    Secret,
};

inline constexpr std::string_view password_manager_hint = "x-kde-passwordManagerHint";

// The mime types a text of ours is offered as, best first.
std::vector<std::string_view> offered_types(Sensitivity sensitivity);
// What a reader that asks for `mime_type` is sent.
std::string_view answer_for(std::string_view mime_type, std::string const& text);

// The seat's clipboard and primary selection as a clipboard manager sees them: readable and
// writable whether or not any window of ours has the keyboard. Not thread-safe: one thread
// dispatches the connection's events and makes every call.
class DataControl {
public:
    static Result<std::unique_ptr<DataControl>> create(Connection& connection);
    ~DataControl();
    DataControl(DataControl const&) = delete;
    DataControl& operator=(DataControl const&) = delete;

    // Asks the selection's owner for its text; the answer arrives on the returned pipe once
    // the request is flushed. Nothing when the selection is empty or holds no text.
    std::optional<UniqueFd> request_text(Selection which);
    // The same for the selection's HTML; nothing when its owner offers none.
    std::optional<UniqueFd> request_html(Selection which);
    // Our text becomes the selection. We hand it to every reader until another program's
    // selection replaces it, which is why events must keep being dispatched.
    void offer_text(Selection which, std::string text, Sensitivity sensitivity = Sensitivity::Plain);
    // Text with HTML beside it, as "text/html", for a program that takes formatted text.
    void offer_formatted(Selection which, std::string text, std::string html);
    // Whether a text we offered is still the selection.
    bool owns(Selection which) const;
    // The compositor ended our access (the seat went away).
    bool finished() const { return m_finished; }
    // How often a reader has asked for a text of ours so far; from any thread.
    std::uint64_t texts_sent() const { return m_sent; }

    struct Offer;
    struct Source;
    static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void on_finished(void* data, zwlr_data_control_device_v1*);
    static void on_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void on_offer_mime(void* data, zwlr_data_control_offer_v1*, char const* mime_type);
    static void on_send(void* data, zwlr_data_control_source_v1*, char const* mime_type, int fd);
    static void on_cancelled(void* data, zwlr_data_control_source_v1*);

private:
    DataControl() = default;
    void replace(Selection which, zwlr_data_control_offer_v1* offer);
    std::optional<UniqueFd> request(Selection which, std::string_view type);
    void offer(Selection which, std::string text, std::optional<std::string> html, Sensitivity sensitivity);

    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    bool m_has_primary = false;
    bool m_finished = false;
    // Offers introduced but not yet named as a selection, and the two current ones.
    std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> m_offers;
    zwlr_data_control_offer_v1* m_clipboard = nullptr;
    zwlr_data_control_offer_v1* m_primary = nullptr;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::atomic<std::uint64_t> m_sent{ 0 };
};

} // namespace quorvel::platform::wayland
