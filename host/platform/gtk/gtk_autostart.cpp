// Starting at login: the desktop's autostart entry for this program.
#include "platform/gtk/gtk_platform_impl.h"

#include "platform/freedesktop/autostart_entry.h"

#include <system_error>

namespace quorvel::platform {

Result<bool> GtkPlatform::starts_at_login() const
{
    return autostart_entry_exists(m_autostart_file);
}

Result<void> GtkPlatform::set_starts_at_login(bool on)
{
    if (!on)
        return remove_autostart_entry(m_autostart_file);
    // The program itself, not a link to it: the entry keeps working whatever PATH the session has.
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error::from("cannot tell where the program is: " + error.message());
    auto text = TRY(autostart_entry_text(AutostartEntry{ m_options.application_name, "Writing assistant in the tray",
        m_options.bundle_id, program, { "--background" } }));
    return write_autostart_entry(m_autostart_file, text);
}

} // namespace quorvel::platform
