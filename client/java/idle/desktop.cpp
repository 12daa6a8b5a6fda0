/*
 * Answers two yes-or-no questions about the desktop, mostly by asking the X server. IsKde tries
 * the environment first and opens a display only if that does not settle it. Both functions hold
 * their connection in a DisplayPtr, which closes it on each return path.
 */
#include "client/java/idle/desktop.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "client/java/idle/tray_presence.h"

namespace idle {
namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

}  // namespace

int IsKde()
{
    if (const char* wm = std::getenv("WINDOWMANAGER"); wm && IsKdeStarter(wm)) return 1;
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return 0;
    const Atom kwin = XInternAtom(display.get(), "KWIN_RUNNING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const int rc = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), kwin, 0, 1, False, kwin,
                                      &type, &format, &count, &after, &raw);
    std::unique_ptr<unsigned char, int (*)(void*)> data(raw, XFree);
    // A missing property also returns Success, but with type None and no items, so these checks
    // must precede the read. Xlib delivers format 32 items as C longs, hence the cast.
    return rc == Success && type == kwin && count == 1 && format == 32 && data &&
                   reinterpret_cast<const long*>(data.get())[0] == 1
               ? 1
               : 0;
}

int IsSystemTrayShowing()
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(display.get()));
    const Atom selection = XInternAtom(display.get(), name, False);
    return XGetSelectionOwner(display.get(), selection) != None ? 1 : 0;
}

}  // namespace idle
