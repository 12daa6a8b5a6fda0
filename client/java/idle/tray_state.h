// The tray icon's shared state and the toolkit-side functions that the tray thread runs. Internal to the
// tray: the texts under g_textLock are written by Java threads; everything else below the atomics belongs
// to the tray thread alone.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>

namespace idle {

// Texts and presence from Java, guarded by g_textLock.
extern std::mutex g_textLock;
extern char g_szJarDir[600];
extern char g_szQuit[128];
extern char g_szShow[128];
extern char g_szMute[128];
extern char g_szOptions[128];
extern int g_iCurrentStatus;
extern char g_szCurrentStatus[300];

extern std::atomic<int> g_traySize;
extern std::atomic<int> g_trayLocation;
extern std::atomic<bool> g_bIconBlinking;

// The two functions taken from libeggtray.so.
using TrayIconNew = GtkWidget* (*)(const char* name);
using TrayGetOrientation = int (*)(GtkWidget* icon);
extern TrayIconNew g_pTrayIconNew;
extern TrayGetOrientation g_pTrayGetOrientation;

// Toolkit objects (tray thread).
extern GtkWidget* g_trayIcon;
extern GtkWidget* g_image;
extern GdkPixbuf* g_currentScaledIconImage;
extern GdkPixbuf* g_blankIconImage;
extern int g_iconSize;  // the side the picture may take; INT_MAX until the first layout

// Makes the tray icon (when there is none) and the image inside it (when there is none).
void InitTray();
void InitImage();
// Loads the presence's picture, scaled to the icon size, into the image and sets the tooltip; without an
// image, schedules a rebuild.
void UpdateIcon();

// Pointer events on the tray icon: left clicks and the right-click menu.
gboolean IconButtonPressed(GtkWidget* icon, GdkEventButton* event, gpointer);
gboolean IconButtonReleased(GtkWidget* icon, GdkEventButton* event, gpointer);

}  // namespace idle
