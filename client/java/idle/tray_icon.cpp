#include "client/java/idle/tray_icon.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "client/java/idle/desktop.h"
#include "client/java/idle/java_text.h"
#include "client/java/idle/jni_state.h"
#include "client/java/idle/tray_presence.h"

namespace idle {
namespace {

// Texts from Java, written by Java threads and read by the tray thread under g_textLock.
std::mutex g_textLock;
char g_szJarDir[600];
char g_szQuit[128];
char g_szShow[128];
char g_szMute[128];
char g_szOptions[128];
int g_iCurrentStatus;
char g_szCurrentStatus[300];

std::atomic<int> g_traySize;
std::atomic<int> g_trayLocation;
std::atomic<bool> g_bGTKInitialized;
std::atomic<bool> g_bIconBlinking;
std::atomic<bool> g_trayThreadRunning;

using TrayIconNew = GtkWidget* (*)(const char* name);
using TrayGetOrientation = int (*)(GtkWidget* icon);
std::atomic<void*> g_libeggso;
TrayIconNew g_pTrayIconNew;
TrayGetOrientation g_pTrayGetOrientation;

// Toolkit objects and flags: the tray thread's alone.
GtkWidget* g_trayIcon;
GtkWidget* g_image;
GtkTooltips* g_tooltips;
GdkPixbuf* g_currentScaledIconImage;
GdkPixbuf* g_blankIconImage;
GtkAccelGroup* g_accelGroup;
int g_iconSize = INT_MAX;
bool g_bLeftButtonDown;
bool g_bRightButtonDown;
bool g_bMuted;
bool bBlank;
guint g_blinkTimer;

constexpr int kTrayLocationWide = 3;
constexpr int kTrayLocationTall = 4;
constexpr guint kBlinkMilliseconds = 500;

void InitImage();
void UpdateIcon();

void DropPixbuf(GdkPixbuf*& pixbuf)
{
    if (pixbuf) g_object_unref(pixbuf);
    pixbuf = nullptr;
}

gboolean RebuildIcon(gpointer)
{
    InitImage();
    if (g_image) {
        // The new image has no picture yet; show it unscaled until the next layout sizes it.
        g_iconSize = INT_MAX;
        UpdateIcon();
    }
    return FALSE;
}

void UpdateIcon()
{
    std::string path;
    std::string tip;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        path = std::string(g_szJarDir) + IconFileForStatus(g_iCurrentStatus);
        tip = TooltipText(g_szCurrentStatus);
    }
    DropPixbuf(g_currentScaledIconImage);
    if (!g_image) {
        g_idle_add(RebuildIcon, nullptr);
        return;
    }
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (error) {
        g_warning("Failed to load '%s': %s", path.c_str(), error->message);
        g_error_free(error);
        if (loaded) g_object_unref(loaded);
        return;
    }
    if (!loaded) {
        std::fputs("libidlex: icon image load failed\n\r", stderr);
        return;
    }
    const int width = gdk_pixbuf_get_width(loaded);
    const int height = gdk_pixbuf_get_height(loaded);
    GdkPixbuf* scaled = loaded;
    if (width > g_iconSize || height > g_iconSize) {
        scaled = gdk_pixbuf_scale_simple(loaded, ClampSide(width, g_iconSize), ClampSide(height, g_iconSize),
                                         GDK_INTERP_BILINEAR);
        g_object_unref(loaded);
    }
    if (!scaled) {
        std::fputs("Scaled image is NULL\n\r", stderr);
        return;
    }
    g_currentScaledIconImage = scaled;
    gtk_image_set_from_pixbuf(GTK_IMAGE(g_image), scaled);
    if (g_trayIcon && g_tooltips) gtk_tooltips_set_tip(g_tooltips, g_trayIcon, tip.c_str(), nullptr);
}

void CreateBlankIcon()
{
    DropPixbuf(g_blankIconImage);
    if (!g_currentScaledIconImage) return;
    g_blankIconImage = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, gdk_pixbuf_get_width(g_currentScaledIconImage),
                                      gdk_pixbuf_get_height(g_currentScaledIconImage));
    if (!g_blankIconImage) {
        std::fputs("libidlex: failed to create blank image\n\r", stderr);
        return;
    }
    gdk_pixbuf_fill(g_blankIconImage, 0);
}

void OnSizeAllocate(GtkWidget*, GtkAllocation* allocation, gpointer)
{
    const bool vertical = g_trayIcon && g_pTrayGetOrientation(g_trayIcon) != 0;
    const int size = vertical ? allocation->width : allocation->height;
    if (allocation->width > allocation->height) {
        g_trayLocation = kTrayLocationWide;
        g_traySize = allocation->width;
    } else {
        g_trayLocation = kTrayLocationTall;
        g_traySize = allocation->height;
    }
    if (size != g_iconSize) {
        g_iconSize = size;
        UpdateIcon();
        CreateBlankIcon();
    }
}

void OnDestroyTray(GtkWidget*, gpointer)
{
    g_trayIcon = nullptr;
}

void OnDestroyImage(GtkWidget*, gpointer)
{
    g_image = nullptr;
    g_idle_add(RebuildIcon, nullptr);
}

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

void InitTray()
{
    if (g_trayIcon) return;
    g_trayIcon = g_pTrayIconNew(nullptr);
    if (!g_trayIcon) return;
    gtk_widget_add_events(g_trayIcon, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(g_trayIcon, "button-press-event", G_CALLBACK(IconButtonPressed), nullptr);
    g_signal_connect(g_trayIcon, "button-release-event", G_CALLBACK(IconButtonReleased), nullptr);
    g_signal_connect(g_trayIcon, "destroy", G_CALLBACK(OnDestroyTray), nullptr);
    if (!g_tooltips) {
        g_tooltips = gtk_tooltips_new();
        g_object_ref_sink(g_tooltips);
    }
    gtk_widget_show(g_trayIcon);
}

void InitImage()
{
    if (!g_trayIcon) InitTray();
    if (!g_trayIcon || g_image) return;
    g_image = gtk_image_new();
    gtk_container_add(GTK_CONTAINER(g_trayIcon), g_image);
    g_signal_connect(g_image, "size-allocate", G_CALLBACK(OnSizeAllocate), nullptr);
    g_signal_connect(g_image, "destroy", G_CALLBACK(OnDestroyImage), nullptr);
    gtk_widget_show(g_image);
}

bool InitIcon()
{
    if (!gtk_init_check(nullptr, nullptr)) return false;
    gdk_rgb_init();
    g_iconSize = INT_MAX;
    InitTray();
    InitImage();
    if (g_trayIcon) gtk_widget_show(g_trayIcon);
    if (g_image) gtk_widget_show(g_image);
    UpdateIcon();
    g_bGTKInitialized = true;
    return true;
}

gboolean blink_icon(gpointer)
{
    if ((!g_bIconBlinking && !bBlank) || !g_image) {
        g_blinkTimer = 0;
        return FALSE;
    }
    bBlank = !bBlank;
    gtk_image_set_from_pixbuf(GTK_IMAGE(g_image), bBlank ? g_blankIconImage : g_currentScaledIconImage);
    return TRUE;
}

gboolean StartBlinking(gpointer)
{
    if (!g_blinkTimer) g_blinkTimer = g_timeout_add(kBlinkMilliseconds, blink_icon, nullptr);
    return FALSE;
}

gboolean RedrawIcon(gpointer)
{
    UpdateIcon();
    return FALSE;
}

bool LoadTrayFunctions()
{
    void* library = g_libeggso;
    g_pTrayIconNew = reinterpret_cast<TrayIconNew>(dlsym(library, "egg_tray_icon_new"));
    g_pTrayGetOrientation = reinterpret_cast<TrayGetOrientation>(dlsym(library, "egg_tray_icon_get_orientation"));
    return g_pTrayIconNew && g_pTrayGetOrientation;
}

// By name through the usual search, which covers the folder of this library (its run path); when a
// wrapper of dlopen (a sanitizer's) hides which library asks, from that folder explicitly.
void* LoadTrayLibrary()
{
    constexpr const char kName[] = "libeggtray.so";
    if (void* library = dlopen(kName, RTLD_LAZY)) return library;
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&LoadTrayLibrary), &self) || !self.dli_fname) return nullptr;
    std::string path = self.dli_fname;
    path.erase(path.find_last_of('/') + 1);
    return dlopen((path + kName).c_str(), RTLD_LAZY);
}

void RunTray()
{
    void* library = LoadTrayLibrary();
    if (!library) {
        std::fputs("Unable to load libeggtray.so - can't show system tray icon\n\r", stderr);
        return;
    }
    g_libeggso = library;
    if (!LoadTrayFunctions()) {
        std::fputs("Can't initialize libeggtray.so - can't show system tray icon\n\r", stderr);
        return;
    }
    VmAttachment vm;
    if (!InitIcon()) return;
    // Quit leaves the main loop; the icon stays and keeps serving until the process ends.
    for (;;) gtk_main();
}

void ThreadTrayProc()
{
    RunTray();
    g_trayThreadRunning = false;
}

}  // namespace

int TrayStart(JNIEnv* env, jstring folder, jstring quit, jstring show, jstring mute, jstring options)
{
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        CopyJavaText(env, folder, g_szJarDir, sizeof g_szJarDir);
        CopyJavaText(env, quit, g_szQuit, sizeof g_szQuit);
        CopyJavaText(env, show, g_szShow, sizeof g_szShow);
        CopyJavaText(env, mute, g_szMute, sizeof g_szMute);
        CopyJavaText(env, options, g_szOptions, sizeof g_szOptions);
    }
    // One thread owns the toolkit; a later call only changes the texts.
    if (!g_trayThreadRunning.exchange(true)) std::thread(ThreadTrayProc).detach();
    return 0;
}

int IsTrayShowing()
{
    return g_libeggso ? IsSystemTrayShowing() : 0;
}

int UpdatePresence(JNIEnv* env, jint status, jstring text)
{
    if (!env || !text) return 0;
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (!chars) {
        env->ExceptionClear();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_iCurrentStatus = status;
        CopyBounded(chars, g_szCurrentStatus, sizeof g_szCurrentStatus);
    }
    env->ReleaseStringUTFChars(text, chars);
    if (g_bGTKInitialized) g_idle_add(RedrawIcon, nullptr);
    return 0;
}

int FlashWindow(bool on)
{
    const bool wasBlinking = g_bIconBlinking.exchange(on);
    if (on && !wasBlinking) g_idle_add(StartBlinking, nullptr);
    return 0;
}

int TaskBarSize()
{
    return g_traySize + 6;
}

int TaskBarLocation()
{
    return g_trayLocation;
}

}  // namespace idle
