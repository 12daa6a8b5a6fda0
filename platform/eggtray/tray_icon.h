// libeggtray.so: a small notification-area icon for GTK 2. The icon is a container widget (a plug) that
// docks itself into the screen's notification area by the freedesktop system-tray protocol: it asks the
// owner of the "_NET_SYSTEM_TRAY_S<screen>" selection to embed it, and docks again whenever a new owner
// announces itself. Callers use it from the thread that runs GTK.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

// Makes a new, unshown tray icon on the default screen (name: the window title, may be NULL). The widget
// is owned by GTK like any toplevel and is destroyed when the notification area that embeds it goes away.
GtkWidget* egg_tray_icon_new(const gchar* name);

// The orientation of the panel that holds the icon, as its notification area publishes it
// (GTK_ORIENTATION_HORIZONTAL while the icon is not docked or nothing is published).
GtkOrientation egg_tray_icon_get_orientation(GtkWidget* icon);

G_END_DECLS
