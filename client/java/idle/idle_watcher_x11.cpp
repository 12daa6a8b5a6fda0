// The Linux watcher: idle time from the X server's screen-saver extension, the lock state from the
// screen locker's root-window property, on a display connection of the watcher's own.
#include "client/java/idle/idle_watcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "client/java/idle/jni_state.h"
#include "client/java/idle/watcher_rules.h"

namespace idle {
namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FreeX {
    void operator()(void* data) const { XFree(data); }
};

struct LockAtoms {
    Atom status, lock, blank;
};

// Interned once per process, on the first watcher's connection.
const LockAtoms& Atoms(Display* display)
{
    // Passing False creates an atom that does not exist yet, so the comparison also works for a
    // locker started later. Atom ids belong to the server, not to a connection, so later watchers
    // can reuse them.
    static const LockAtoms atoms{XInternAtom(display, "_SCREENSAVER_STATUS", False),
                                 XInternAtom(display, "LOCK", False), XInternAtom(display, "BLANK", False)};
    return atoms;
}

// Gives whole seconds from the extension's milliseconds, rounded down: 59,999 becomes 59. Without
// the extension the result is 0, which reads as an active user.
int HowLongIdle(Display* display, XScreenSaverInfo* info, Window root)
{
    int event = 0, error = 0;
    if (!display || !info || !XScreenSaverQueryExtension(display, &event, &error)) return 0;
    XScreenSaverQueryInfo(display, root, info);
    return static_cast<int>(info->idle / 1000);
}

int ScreenSaverStatus(Display* display, Window root)
{
    if (!display) {
        std::fputs("ScreenSaverStatus missing display parameter\n", stderr);
        return kLockNone;
    }
    const LockAtoms& atoms = Atoms(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, root, atoms.status, 0, 999, False, XA_INTEGER, &type, &format, &count, &after,
                           &raw) != Success)
        return kLockNone;
    std::unique_ptr<unsigned char, FreeX> data(raw);
    // An absent property, or one of another type, comes back as Success with no items, so the
    // count check catches both. The format must be 32 before the data is read as longs.
    if ((type != XA_INTEGER && count < 3) || count == 0 || !data || format != 32) return kLockNone;
    const auto first = static_cast<Atom>(reinterpret_cast<const long*>(data.get())[0]);
    if (first == atoms.lock) return kLockLocked;
    if (first == atoms.blank) return kLockBlanked;
    return kLockNone;
}

constexpr const char kNoEnv[] = "Idle thread can't get env!\n";

// This and the three setters below store the new state before calling Java, so the flag changes
// even when the thread has no environment and the call is dropped.
void SetIdleOn()
{
    g_bNowIdle = 1;
    CallBack(g_midIdle, 1, kNoEnv);
}
void SetIdleOff()
{
    g_bNowIdle = 0;
    CallBack(g_midIdle, 0, kNoEnv);
}
void SetLockedOn()
{
    g_bNowLocked = 1;
    CallBack(g_midIdle, 2, kNoEnv);
}
// Java receives 0 here just as from SetIdleOff, so onIdle cannot tell an unlock from the end of
// idleness. g_bNowIdle is left alone.
void SetLockedOff()
{
    g_bNowLocked = 0;
    CallBack(g_midIdle, 0, kNoEnv);
}

void Watch(QuitFlag* quit)
{
    std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("Idle thread could not open display\n", stderr);
        return;
    }
    std::unique_ptr<XScreenSaverInfo, FreeX> info(XScreenSaverAllocInfo());
    if (!info) {
        std::fputs("Idle thread could not get screensaver information\n", stderr);
        return;
    }
    const Window root = DefaultRootWindow(display.get());
    // The flag is read once per pass, so a quit set during the sleep takes effect up to a second
    // later.
    while (quit->load() == 0) {
        const int idleSeconds = HowLongIdle(display.get(), info.get(), root);
        const int lock = ScreenSaverStatus(display.get(), root);
        // At most one change is reported per pass; a second one has to wait for the next.
        switch (NextReport(idleSeconds, lock, g_iIdleSeconds, g_bNowIdle != 0, g_bNowLocked != 0)) {
            case IdleReport::kIdleOn: SetIdleOn(); break;
            case IdleReport::kLockedOn: SetLockedOn(); break;
            case IdleReport::kLockedOff: SetLockedOff(); break;
            case IdleReport::kIdleOff: SetIdleOff(); break;
            case IdleReport::kNone: break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

// The inner block detaches the thread from the VM before the flag is released. The release also
// happens when Watch gives up early for want of a display.
void ThreadProc(QuitFlag* quit)
{
    {
        VmAttachment vm;
        Watch(quit);
    }
    ReleaseQuitFlag(quit);
}

}  // namespace idle
