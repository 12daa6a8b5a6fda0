// The tray icon's pointer events: left clicks that show or hide the client (or answer a blinking icon),
// and the right-click menu with Options, Mute, Show and Quit.
#include <mutex>
#include <string>

#include "client/java/idle/jni_state.h"
#include "client/java/idle/tray_state.h"

namespace idle {
namespace {

GtkAccelGroup* g_accelGroup;
bool g_bLeftButtonDown;
bool g_bRightButtonDown;
bool g_bMuted;

void OnOptionsActivate(GtkMenuItem*, gpointer)
{
    CallBack(g_midOptions, "Options can't get env!\n");
}

void OnMuteActivate(GtkMenuItem*, gpointer)
{
    g_bMuted = !g_bMuted;
    CallBack(g_midMute, g_bMuted ? 1 : 0, "Mute can't get env!\n");
}

void OnShowActivate(GtkMenuItem*, gpointer)
{
    CallBack(g_midShow, "Show can't get env!\n");
}

void OnQuitActivate(GtkMenuItem*, gpointer)
{
    CallBack(g_midQuit, "Quit can't get env!\n");
    gtk_main_quit();
}

gboolean DestroyMenu(gpointer menu)
{
    gtk_widget_destroy(GTK_WIDGET(menu));
    return FALSE;
}

// The menu is built anew on every right click and destroyed once it closes; an item's activation comes
// after the menu's deactivation, so the menu goes only on the next idle pass.
void OnMenuDeactivate(GtkMenuShell* menu, gpointer)
{
    g_idle_add(DestroyMenu, menu);
}

GtkWidget* AddItem(GtkWidget* menu, GtkWidget* item, void (*handler)(GtkMenuItem*, gpointer))
{
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (handler) g_signal_connect(item, "activate", G_CALLBACK(handler), nullptr);
    return item;
}

void ShowPopupMenu(GdkEventButton* event)
{
    std::string options, mute, show;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        options = g_szOptions;
        mute = g_szMute;
        show = g_szShow;
    }
    GtkWidget* menu = gtk_menu_new();
    AddItem(menu, gtk_menu_item_new_with_label(options.c_str()), OnOptionsActivate);
    GtkWidget* muteItem = gtk_check_menu_item_new_with_label(mute.c_str());
    // Set before the handler is connected: setting the state activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(muteItem), g_bMuted);
    AddItem(menu, muteItem, OnMuteActivate);
    AddItem(menu, gtk_menu_item_new_with_label(show.c_str()), OnShowActivate);
    AddItem(menu, gtk_separator_menu_item_new(), nullptr);
    if (!g_accelGroup) g_accelGroup = gtk_accel_group_new();
    AddItem(menu, gtk_image_menu_item_new_from_stock("gtk-quit", g_accelGroup), OnQuitActivate);
    g_signal_connect(menu, "deactivate", G_CALLBACK(OnMenuDeactivate), nullptr);
    gtk_widget_show_all(menu);
    const guint button = event->type == GDK_BUTTON_PRESS ? event->button : 0;
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, event->time);
}

}  // namespace

gboolean IconButtonPressed(GtkWidget*, GdkEventButton* event, gpointer)
{
    if (event->button == 3 && !g_bRightButtonDown) {
        g_bRightButtonDown = true;
    } else if (event->type == GDK_2BUTTON_PRESS) {
        // The second press of a double click: its release must not toggle a second time.
        g_bLeftButtonDown = false;
    } else if (event->button == 1 && !g_bLeftButtonDown) {
        g_bLeftButtonDown = true;
    } else {
        return FALSE;
    }
    return TRUE;
}

gboolean IconButtonReleased(GtkWidget*, GdkEventButton* event, gpointer)
{
    if (event->button == 3 && g_bRightButtonDown) {
        g_bRightButtonDown = false;
        ShowPopupMenu(event);
        return TRUE;
    }
    if (event->button == 1 && g_bLeftButtonDown) {
        g_bLeftButtonDown = false;
        if (g_bIconBlinking)
            CallBack(g_midFlashClick, "FlashClick can't get env!\n");
        else
            CallBack(g_midToggleShow, "ToggleShow can't get env!\n");
        return TRUE;
    }
    return FALSE;
}

}  // namespace idle
