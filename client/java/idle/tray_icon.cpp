// The tray thread: libeggtray.so loaded by name, the toolkit brought up and its loop run, the blink timer,
// and what the Java threads hand over to that loop.
#include "client/java/idle/tray_icon.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "client/java/idle/desktop.h"
#include "client/java/idle/java_text.h"
#include "client/java/idle/jni_state.h"
#include "client/java/idle/tray_state.h"

namespace idle {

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
std::atomic<bool> g_bIconBlinking;

TrayIconNew g_pTrayIconNew;
TrayGetOrientation g_pTrayGetOrientation;

namespace {

std::atomic<void*> g_libeggso;
std::atomic<bool> g_bGTKInitialized;
std::atomic<bool> g_trayThreadRunning;
// Blinking (tray thread): the blank picture is showing; the timer that flips it.
bool bBlank;
guint g_blinkTimer;

constexpr guint kBlinkMilliseconds = 500;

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
