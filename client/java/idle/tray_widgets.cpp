// The tray icon's widgets: the icon from libeggtray.so with the image inside it, the picture scaled to the
// space the panel gives, and the rebuild after the panel destroys them.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "client/java/idle/tray_presence.h"
#include "client/java/idle/tray_state.h"

namespace idle {

GtkWidget* g_trayIcon;
GtkWidget* g_image;
GdkPixbuf* g_currentScaledIconImage;
GdkPixbuf* g_blankIconImage;
// At INT_MAX no picture counts as too large, so the first one is drawn unscaled.
int g_iconSize = INT_MAX;

namespace {

GtkTooltips* g_tooltips;

constexpr int kTrayLocationWide = 3;
constexpr int kTrayLocationTall = 4;

// Gives up this file's reference and clears the caller's pointer, so a second call does nothing.
void DropPixbuf(GdkPixbuf*& pixbuf)
{
    if (pixbuf) g_object_unref(pixbuf);
    pixbuf = nullptr;
}

// Runs once per scheduling. UpdateIcon is called only when an image exists; without that check it
// would schedule this callback again and keep the loop busy while no icon can be made.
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

}  // namespace

void UpdateIcon()
{
    // Copied under the lock so that file loading and toolkit calls run without it and Java threads
    // are not held up.
    std::string path;
    std::string tip;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        path = std::string(g_szJarDir) + IconFileForStatus(g_iCurrentStatus);
        tip = TooltipText(g_szCurrentStatus);
    }
    // The image widget holds its own reference, so the old picture stays on screen if loading
    // fails below.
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
    // One reference is carried on from here: either the loaded picture itself, or its scaled copy
    // with the original released. With g_iconSize 24, a 48x20 picture becomes 24x20.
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

namespace {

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
    // Zero in all four channels includes alpha, so the picture is fully transparent.
    gdk_pixbuf_fill(g_blankIconImage, 0);
}

// The limit is the panel's thickness: the width on a vertical panel, otherwise the height. On a
// horizontal panel, 30x24 gives a limit of 24, while g_traySize becomes 30 and the location 3.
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
    // Setting a picture can cause another allocation; acting only on a changed size ends that
    // cycle and avoids reloading the file.
    if (size != g_iconSize) {
        g_iconSize = size;
        // This must come first, because the blank picture takes its dimensions from the scaled
        // one.
        UpdateIcon();
        CreateBlankIcon();
    }
}

void OnDestroyTray(GtkWidget*, gpointer)
{
    g_trayIcon = nullptr;
}

// Clears the pointer at once so nothing uses the dying widget, and leaves the rebuild to an idle
// pass, after the destruction has finished.
void OnDestroyImage(GtkWidget*, gpointer)
{
    g_image = nullptr;
    g_idle_add(RebuildIcon, nullptr);
}

}  // namespace

void InitTray()
{
    if (g_trayIcon) return;
    g_trayIcon = g_pTrayIconNew(nullptr);
    if (!g_trayIcon) return;
    gtk_widget_add_events(g_trayIcon, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(g_trayIcon, "button-press-event", G_CALLBACK(IconButtonPressed), nullptr);
    g_signal_connect(g_trayIcon, "button-release-event", G_CALLBACK(IconButtonReleased), nullptr);
    g_signal_connect(g_trayIcon, "destroy", G_CALLBACK(OnDestroyTray), nullptr);
    // The tooltips object is created once and outlives rebuilt icons; sinking its floating
    // reference makes this file an owner.
    if (!g_tooltips) {
        g_tooltips = gtk_tooltips_new();
        g_object_ref_sink(g_tooltips);
    }
    gtk_widget_show(g_trayIcon);
}

void InitImage()
{
    // After the panel destroys both widgets, this call brings the icon back before the image is
    // put in it.
    if (!g_trayIcon) InitTray();
    if (!g_trayIcon || g_image) return;
    g_image = gtk_image_new();
    gtk_container_add(GTK_CONTAINER(g_trayIcon), g_image);
    g_signal_connect(g_image, "size-allocate", G_CALLBACK(OnSizeAllocate), nullptr);
    g_signal_connect(g_image, "destroy", G_CALLBACK(OnDestroyImage), nullptr);
    gtk_widget_show(g_image);
}


}  // namespace idle
