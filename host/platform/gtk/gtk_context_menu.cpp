// The view's context menu: what editing text needs, and nothing else.
#include "platform/gtk/gtk_window.h"

#include <vector>

namespace quorvel::platform {

namespace {

// What editing text needs; everything else (links, images, media, frames, back and forward,
// reload, the inspector) is taken out of the menu.
bool is_editing_action(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
    default:
        return false;
    }
}

// Keeps the editing items, with no separator at either end or two in a row.
void keep_editing_items(WebKitContextMenu* menu)
{
    std::vector<WebKitContextMenuItem*> removed;
    WebKitContextMenuItem* last_kept = nullptr;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        bool keep = webkit_context_menu_item_is_separator(item)
            ? last_kept != nullptr && !webkit_context_menu_item_is_separator(last_kept)
            : is_editing_action(webkit_context_menu_item_get_stock_action(item));
        if (keep)
            last_kept = item;
        else
            removed.push_back(item);
    }
    if (last_kept != nullptr && webkit_context_menu_item_is_separator(last_kept))
        removed.push_back(last_kept);
    for (auto* item : removed)
        webkit_context_menu_remove(menu, item);
}

} // namespace

gboolean GtkPlatformWindow::on_context_menu(
    WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    keep_editing_items(menu);
    // Handled, and so not shown, when nothing is left.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

} // namespace quorvel::platform
