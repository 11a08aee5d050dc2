/*
 * Puts text into another X client's window: it remembers the focused window, gives it the focus
 * again, offers the text on the clipboard and types the paste chord. The ForeignWindow from
 * focused_window is what focus and focus_of later check against, so it has to be taken first.
 * After offer, requests for the clipboard arrive through a GDK event filter, and serve writes the
 * data into the asking window's property and counts the fetch. That count and the offered text sit
 * behind m_lock, because texts_sent may be called from another thread. Window and clipboard calls
 * use GDK's connection, while press opens its own.
 */
#include "platform/gtk/x11_paste_back.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include <gdk/gdkx.h>

#include "platform/gtk/xtest_keys.h"

namespace quorvel::platform {

// The X type, which our own Window interface hides here.
using XWindow = ::Window;

namespace {

// Valid only when GDK runs on its X11 backend; the macro expects an X11 display.
Display* x_display()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// False has the server create a name it does not know yet, so callers get a usable atom whether or
// not another client has used the name.
Atom atom(Display* display, char const* name)
{
    return XInternAtom(display, name, False);
}

// Memory handed out by Xlib has to go back through XFree, not delete.
struct XFreeDeleter {
    void operator()(void* data) const
    {
        if (data != nullptr)
            XFree(data);
    }
};

// Every X call that may name a window that has gone sits inside one of these.
class ErrorTrap {
public:
    // Traps form a stack, so each push needs exactly one pop: from failed(), or from the
    // destructor on the early returns.
    ErrorTrap() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
    ~ErrorTrap()
    {
        if (!m_popped)
            gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    }
    ErrorTrap(ErrorTrap const&) = delete;
    ErrorTrap& operator=(ErrorTrap const&) = delete;
    // True when a call inside failed.
    bool failed()
    {
        // Set before the pop so that the destructor does not pop a second time. For the same
        // reason failed() may be called once per trap.
        m_popped = true;
        // X errors arrive later than the calls that cause them; this pop waits for the server
        // where needed, so requests still under way are counted too.
        return gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0;
    }

private:
    bool m_popped = false;
};

// One 32-bit value of the given type, as window managers publish a process id or the active window.
std::optional<unsigned long> single_property(Display* display, XWindow window, Atom property, Atom expected)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    // Offset 0 and length 1 are in 32-bit units, so at most one value is read.
    if (XGetWindowProperty(display, window, property, 0, 1, False, expected, &type, &format, &count, &after, &raw)
        != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    // The call also succeeds when the property is missing or has another type, then with no items.
    // Without this check the read below could go through a null pointer.
    if (type != expected || format != 32 || count != 1)
        return std::nullopt;
    // Xlib hands over format 32 as an array of C longs, 8 bytes each on 64-bit Linux, whatever the
    // name says. Reading through a 32-bit type would rest on the byte order.
    return *reinterpret_cast<unsigned long*>(data.get());
}

std::optional<unsigned long> cardinal_property(Display* display, XWindow window, Atom property)
{
    return single_property(display, window, property, XA_CARDINAL);
}

std::optional<XWindow> window_property(Display* display, XWindow window, Atom property)
{
    auto window_id = single_property(display, window, property, XA_WINDOW);
    // A property that holds None counts as no window, so callers need not test for both.
    return !window_id || *window_id == None ? std::nullopt : std::optional<XWindow>(*window_id);
}

std::string text_property(Display* display, XWindow window, Atom property, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    // The length is in 32-bit units: 1024 of them make 4096 bytes, and a longer text is cut there.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count, &after, &raw)
        != Success)
        return {};
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (actual != type || format != 8 || data == nullptr)
        return {};
    return { reinterpret_cast<char const*>(data.get()), count };
}

// The two strings of WM_CLASS, copied so that they outlive Xlib's buffers.
struct ClassHint {
    std::string instance;
    std::string name;
};

std::optional<ClassHint> class_hint(Display* display, XWindow window)
{
    XClassHint hint{};
    // Zero means the window has no WM_CLASS, which client_of takes as the sign to look further up.
    if (XGetClassHint(display, window, &hint) == 0)
        return std::nullopt;
    ClassHint result{ hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : "" };
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

// Gives nothing at a top-level window as well as on failure, so a walk upwards ends below the
// root.
std::optional<XWindow> parent_of(Display* display, XWindow window)
{
    XWindow root = None;
    XWindow parent = None;
    XWindow* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return std::nullopt;
    // The list of children comes with the parent and is the caller's to free, even though it is
    // not used.
    XFree(children);
    if (parent == None || parent == root)
        return std::nullopt;
    return parent;
}

// The window that carries the program's WM_CLASS: the focus window itself or one above it.
std::optional<XWindow> client_of(Display* display, XWindow window)
{
    // With the focus on a bare child of a client that sits in a window manager's frame, the child
    // has no class, the client has one, and the walk stops there without reaching the frame.
    for (std::optional<XWindow> at = window; at; at = parent_of(display, *at)) {
        if (class_hint(display, *at))
            return at;
    }
    return std::nullopt;
}

bool is_ours(XWindow window)
{
    return gdk_x11_window_lookup_for_display(gdk_display_get_default(), window) != nullptr;
}

std::string process_name(std::int64_t pid)
{
    // A window without a process id arrives here as 0.
    if (pid <= 0)
        return {};
    // The kernel keeps at most 15 characters of the name here. If the process has ended, the open
    // fails and the name stays empty.
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

std::string window_class_of(ClassHint const& hint)
{
    return hint.name.empty() ? hint.instance : hint.name;
}

} // namespace

std::string application_name(std::string const& window_class, std::string const& process, std::string const& title)
{
    // For "org.gnome.TextEditor" the last dot is at 9, so the name starts at 10. Without a dot
    // find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole class. A class that
    // ends in a dot leaves nothing, and the process's name takes over.
    auto name = window_class.substr(window_class.find_last_of('.') + 1);
    if (!name.empty())
        return name;
    return process.empty() ? title : process;
}

// The name is copied now so that press can reach the same display from a worker without asking
// GDK.
X11PasteBack::X11PasteBack()
    : m_display_name(gdk_display_get_name(gdk_display_get_default()))
{
}

// The filter holds a bare pointer to this object, so it must go before the object does. Destroying
// the owner window also gives up the clipboard if it is still held.
X11PasteBack::~X11PasteBack()
{
    if (m_filter_installed)
        gdk_window_remove_filter(nullptr, filter, this);
    if (m_owner != 0)
        XDestroyWindow(x_display(), m_owner);
}

std::optional<ForeignWindow> X11PasteBack::focused_window()
{
    auto* display = x_display();
    ErrorTrap trap;
    XWindow focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    auto root = DefaultRootWindow(display);
    // Where the focus follows the pointer, the window manager names the active window.
    if (focus == None || focus == PointerRoot || focus == root)
        focus = window_property(display, root, atom(display, "_NET_ACTIVE_WINDOW")).value_or(None);
    // Checked here and again for the client below, since GDK may know either window when the focus
    // is in the app itself.
    if (focus == None || is_ours(focus))
        return std::nullopt;
    auto client = client_of(display, focus);
    if (!client || is_ours(*client))
        return std::nullopt;
    auto hint = class_hint(display, *client).value_or(ClassHint{});
    ForeignWindow window;
    window.id = *client;
    window.window_class = window_class_of(hint);
    window.pid
        = static_cast<std::int64_t>(cardinal_property(display, *client, atom(display, "_NET_WM_PID")).value_or(0));
    auto title = text_property(display, *client, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"));
    window.application = application_name(window.window_class, process_name(window.pid), title);
    // The window may close between any two of these calls, which would leave the fields half
    // filled, so one error discards the lot.
    if (trap.failed())
        return std::nullopt;
    return window;
}

ForeignFocus X11PasteBack::focus_of(ForeignWindow const& window)
{
    auto* display = x_display();
    ErrorTrap trap;
    XWindowAttributes attributes{};
    auto id = static_cast<XWindow>(window.id);
    if (XGetWindowAttributes(display, id, &attributes) == 0)
        return ForeignFocus::Gone;
    // A closed window's id can come back as another program's window: it must still be the same program.
    auto hint = class_hint(display, id);
    // Read the same way as in focused_window: a window that publishes no process id gives 0 both
    // times and still matches.
    auto pid = static_cast<std::int64_t>(cardinal_property(display, id, atom(display, "_NET_WM_PID")).value_or(0));
    if (!hint || window_class_of(*hint) != window.window_class || pid != window.pid)
        return ForeignFocus::Gone;
    XWindow focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    bool focused = false;
    // Walks up from the focus, because toolkits often focus a child of the window. None and
    // PointerRoot are not windows and must not be asked for a parent.
    for (std::optional<XWindow> at = focus; at && *at != None && *at != PointerRoot && !focused;
         at = parent_of(display, *at))
        focused = *at == id;
    if (trap.failed())
        return ForeignFocus::Gone;
    return focused ? ForeignFocus::Focused : ForeignFocus::Elsewhere;
}

// Success means the request went through, not that the window has the focus: a window manager may
// refuse or take its time, so callers confirm with focus_of.
Result<void> X11PasteBack::focus(ForeignWindow const& window)
{
    auto* display = x_display();
    auto root = DefaultRootWindow(display);
    auto id = static_cast<XWindow>(window.id);
    ErrorTrap trap;
    XWindowAttributes attributes{};
    // Gone: nothing to ask for, and the check of the focus that follows says so.
    if (XGetWindowAttributes(display, id, &attributes) == 0) {
        (void)trap.failed();
        return {};
    }
    auto active = atom(display, "_NET_ACTIVE_WINDOW");
    // A window manager that follows the EWMH conventions sets this property on the root window.
    if (window_property(display, root, atom(display, "_NET_SUPPORTING_WM_CHECK"))) {
        // A window manager decides who has the focus: ask it, as a pager would.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = active;
        event.xclient.format = 32;
        // The sender's kind: 2 stands for a pager or similar tool acting for the user, 1 for an
        // ordinary application.
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root window with the masks a window manager listens on; the target window
        // itself does not get the message.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // X refuses the focus to a window that is not viewable, so this case gets its own message
        // instead of the general error below.
        if (attributes.map_state != IsViewable) {
            (void)trap.failed();
            return Error::from("the window is not on screen");
        }
        XRaiseWindow(display, id);
        XSetInputFocus(display, id, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    if (trap.failed())
        return Error::from("the window could not be given the keyboard");
    return {};
}

Result<void> X11PasteBack::offer(std::string const& text, std::optional<std::string> html)
{
    auto* display = x_display();
    if (m_owner == 0) {
        XSetWindowAttributes attributes{};
        // Exists just to own the clipboard: one pixel, off the screen, without output and not
        // mapped. It is kept for later offers.
        m_owner = XCreateWindow(
            display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, nullptr, 0, &attributes);
    }
    if (!m_filter_installed) {
        // The owner window was made with Xlib and is unknown to GDK, so the filter goes on all
        // events and sorts them itself.
        gdk_window_add_filter(nullptr, filter, this);
        m_filter_installed = true;
    }
    {
        // Text and state are in place before ownership is claimed, so a request cannot meet the
        // old text. The count restarts, so it speaks of this offer alone.
        std::lock_guard lock(m_lock);
        m_text = text;
        m_html = std::move(html);
        m_sent = 0;
        m_owned = true;
    }
    auto clipboard = atom(display, "CLIPBOARD");
    // Claiming it again with the same window sends no SelectionClear, so a second offer does not
    // wipe its own text.
    XSetSelectionOwner(display, clipboard, m_owner, CurrentTime);
    // XSetSelectionOwner reports no result, so the server is asked who owns the clipboard now.
    if (XGetSelectionOwner(display, clipboard) != m_owner) {
        std::lock_guard lock(m_lock);
        m_owned = false;
        return Error::from("the clipboard could not be taken");
    }
    return {};
}

GdkFilterReturn X11PasteBack::filter(GdkXEvent* xevent, GdkEvent*, gpointer self)
{
    auto* event = static_cast<XEvent*>(xevent);
    auto* paste = static_cast<X11PasteBack*>(self);
    if (event->type == SelectionRequest && event->xselectionrequest.owner == paste->m_owner) {
        paste->serve(&event->xselectionrequest);
        return GDK_FILTER_REMOVE;
    }
    if (event->type == SelectionClear && event->xselectionclear.window == paste->m_owner) {
        // Another client has taken the clipboard. The text is dropped, but m_sent stays, so a
        // worker can still learn that its text was fetched before.
        std::lock_guard lock(paste->m_lock);
        paste->m_owned = false;
        paste->m_text.clear();
        paste->m_html.reset();
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

// Answers one request for the clipboard. Each path ends in a SelectionNotify, even a refusal,
// because the asking client waits for one.
void X11PasteBack::serve(void const* raw)
{
    auto const& request = *static_cast<XSelectionRequestEvent const*>(raw);
    auto* display = request.display;
    auto utf8 = atom(display, "UTF8_STRING");
    std::array<Atom, 5> const text_targets{ utf8, atom(display, "text/plain;charset=utf-8"), XA_STRING,
        atom(display, "TEXT"), atom(display, "text/plain") };
    auto targets = atom(display, "TARGETS");
    auto html = atom(display, "text/html");
    // Old clients name no property: the answer then goes into the target's.
    auto property = request.property == None ? request.target : request.property;

    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None says refused; the branches that write data replace it with the property they wrote.
    reply.xselection.property = None;

    std::unique_lock lock(m_lock);
    // Both sizes are in 4-byte units, and the extended one is 0 on servers without big requests,
    // hence the max. With 65535 units the limit is 65535 * 4 - 1024 = 261116 bytes, the 1024
    // leaving room for the request's header. Longer data is refused, not sent in parts.
    auto limit
        = static_cast<std::size_t>(std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 1024);
    ErrorTrap trap;
    if (!m_owned || request.selection != atom(display, "CLIPBOARD")) {
        // Not ours any more: refused.
    } else if (request.target == targets) {
        // Format 32 expects an array of longs, which is what Atom is. Asking for the list does not
        // count as a fetch, as no text leaves with it.
        std::vector<Atom> offered{ targets };
        if (m_html)
            offered.push_back(html);
        offered.insert(offered.end(), text_targets.begin(), text_targets.end());
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(offered.data()), static_cast<int>(offered.size()));
        reply.xselection.property = property;
    } else if (request.target == html && m_html && m_html->size() <= limit) {
        std::string const data = *m_html;
        XChangeProperty(display, request.requestor, property, html, 8, PropModeReplace,
            reinterpret_cast<unsigned char const*>(data.data()), static_cast<int>(data.size()));
        reply.xselection.property = property;
        ++m_sent;
    } else if (std::find(text_targets.begin(), text_targets.end(), request.target) != text_targets.end()
        && m_text.size() <= limit) {
        std::string data = m_text;
        // "STRING" and "text/plain" get Latin-1 under the type STRING; the other three targets get
        // the UTF-8 bytes as they are.
        auto type = request.target == XA_STRING || request.target == atom(display, "text/plain") ? XA_STRING : utf8;
        if (type == XA_STRING) {
            gsize written = 0;
            // Characters outside Latin-1 become "?", so "5 €" is sent as "5 ?". The length has to
            // come from `written`, since "é" shrinks from two bytes to one. Text that is not valid
            // UTF-8 gives null, and an empty string is sent.
            std::unique_ptr<gchar, decltype(&g_free)> latin1(
                g_convert_with_fallback(m_text.data(), static_cast<gssize>(m_text.size()), "ISO-8859-1", "UTF-8", "?",
                    nullptr, &written, nullptr),
                g_free);
            data = latin1 ? std::string(latin1.get(), written) : std::string();
        }
        XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
            reinterpret_cast<unsigned char const*>(data.data()), static_cast<int>(data.size()));
        reply.xselection.property = property;
        // Whoever asks: a program may read over a connection of its own, not its window's.
        ++m_sent;
    }
    lock.unlock();
    // Sent after the property is written, because the client reads it as soon as this arrives. If
    // the client has gone, the trap takes the error.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
    (void)trap.failed();
}

Result<void> X11PasteBack::press(PasteChord chord)
{
    // A connection of its own: waiting for held keys must not stop GTK's loop.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(m_display_name.c_str()), XCloseDisplay);
    if (!display)
        return Error::from("the display cannot be reached");
    if (!xtest::can_send_keys(display.get()))
        return Error::from("the display cannot type for us (no XTest)");
    // Ctrl+Enter in our window may still be held: Enter must not repeat into the other program,
    // and the user's Shift must not turn Ctrl+V into another chord.
    auto modifiers = xtest::modifier_keycodes(display.get());
    // Returns after a second even if a key is still down, and the chord is then sent anyway.
    xtest::wait_for_keys_released(display.get(), modifiers, std::chrono::seconds(1));
    xtest::release_modifiers(display.get(), modifiers);
    auto control = XKeysymToKeycode(display.get(), XK_Control_L);
    auto shift = XKeysymToKeycode(display.get(), XK_Shift_L);
    auto letter = XKeysymToKeycode(display.get(), XK_v);
    // A keycode of 0 means no key carries the symbol. Shift matters just for the chord that uses
    // it.
    if (control == 0 || letter == 0 || (chord == PasteChord::ControlShiftV && shift == 0))
        return Error::from("the keyboard has no Control or V key");
    std::vector<KeyCode> held{ control };
    if (chord == PasteChord::ControlShiftV)
        held.push_back(shift);
    // XTest types into whatever has the focus, so the target must have it by now. Success says the
    // keys were sent; whether the text was taken shows in texts_sent.
    xtest::press_chord(display.get(), held, letter);
    return {};
}

std::uint64_t X11PasteBack::texts_sent()
{
    std::lock_guard lock(m_lock);
    return m_sent;
}

} // namespace quorvel::platform
