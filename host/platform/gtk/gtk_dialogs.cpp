// Modal message and question boxes over the window on view.
#include "platform/gtk/gtk_platform_impl.h"

#include <cassert>

namespace quorvel::platform {

GtkWindow* GtkPlatform::dialog_parent() const
{
    for (auto const& window : m_windows) {
        if (gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())))
            return window->gtk_window();
    }
    return nullptr;
}

void GtkPlatform::show_message(std::string const& title, std::string const& message)
{
    assert(is_main_thread());
    auto* dialog = gtk_message_dialog_new(
        dialog_parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

bool GtkPlatform::ask(Question const& question)
{
    assert(is_main_thread());
    // The title is also the bold heading, as an alert shows it on macOS: desktops that draw no title
    // bar on message dialogs would otherwise never show it.
    auto* dialog = gtk_message_dialog_new(
        dialog_parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.cancel_label.c_str(), GTK_RESPONSE_NO,
        question.ok_label.c_str(), GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    auto response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
}

} // namespace quorvel::platform
