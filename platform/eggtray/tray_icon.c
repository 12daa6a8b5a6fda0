// The docking side of the system-tray protocol: find the selection owner, ask it to embed our plug,
// follow its orientation property and dock again when a new owner announces itself.
#include "tray_icon.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>

// Keeps a plug docked in the system tray, with its state in a TrayDock attached to the widget.
// egg_tray_icon_new prepares the atoms, installs OnXEvent as an event filter and calls
// FindManager, which records the owner, reads its orientation and sends the dock request. After
// that the filter drives the state: an announcement runs FindManager again, and events of the
// current owner refresh or clear what is stored.
enum { kRequestDock = 0 };

typedef struct {
    // Held without a reference: the dock is the plug's own object data and is freed with it.
    GtkWidget* plug;
    Display* display;
    Atom selection;    // _NET_SYSTEM_TRAY_S<screen>
    Atom opcode;       // _NET_SYSTEM_TRAY_OPCODE
    Atom manager_atom; // MANAGER
    Atom orientation_atom;
    // None while no owner is known.
    Window manager;
    GtkOrientation orientation;
} TrayDock;

static const char kDockKey[] = "qp-tray-dock";

static void ReadOrientation(TrayDock* dock)
{
    // Set first, so that a missing or malformed property leaves the default.
    dock->orientation = GTK_ORIENTATION_HORIZONTAL;
    if (dock->manager == None) return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    // The owner may vanish at any moment; the trap keeps the resulting X error from ending the
    // program. The property read waits for its reply, so the error arrives before the pop without
    // an XSync.
    gdk_error_trap_push();
    int rc = XGetWindowProperty(dock->display, dock->manager, dock->orientation_atom, 0, 1, False, XA_CARDINAL,
                                &type, &format, &count, &after, &data);
    gdk_error_trap_pop();
    // Xlib returns format 32 items as longs, even where long has 64 bits, hence the cast. Zero
    // means horizontal, any other value vertical.
    if (rc == Success && type == XA_CARDINAL && format == 32 && count == 1 && data)
        dock->orientation = ((long*)data)[0] ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL;
    if (data) XFree(data);
}

static void SendDockRequest(TrayDock* dock)
{
    XClientMessageEvent message = {0};
    message.type = ClientMessage;
    message.window = dock->manager;
    message.message_type = dock->opcode;
    message.format = 32;
    message.data.l[0] = CurrentTime;
    message.data.l[1] = kRequestDock;
    message.data.l[2] = (long)gtk_plug_get_id(GTK_PLUG(dock->plug));
    gdk_error_trap_push();
    XSendEvent(dock->display, dock->manager, False, NoEventMask, (XEvent*)&message);
    // XSendEvent is only buffered; the sync brings any error back while the trap is still set.
    XSync(dock->display, False);
    gdk_error_trap_pop();
}

// Looks up the current owner under a server grab, so that it cannot vanish between the look-up and the
// request for its events; docks when there is one.
static void FindManager(TrayDock* dock)
{
    XGrabServer(dock->display);
    dock->manager = XGetSelectionOwner(dock->display, dock->selection);
    if (dock->manager != None) {
        gdk_error_trap_push();
        // Asks for the DestroyNotify and PropertyNotify events that OnXEvent waits for. If the
        // window is already gone, the sync delivers the error and the pop below drops the owner.
        XSelectInput(dock->display, dock->manager, StructureNotifyMask | PropertyChangeMask);
        XSync(dock->display, False);
        if (gdk_error_trap_pop()) dock->manager = None;
    }
    XUngrabServer(dock->display);
    // Sends the buffered ungrab at once, as other clients are held up until it arrives.
    XFlush(dock->display);
    ReadOrientation(dock);
    if (dock->manager != None) SendDockRequest(dock);
}

static GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent* event, gpointer data)
{
    TrayDock* dock = (TrayDock*)data;
    XEvent* xevent = (XEvent*)native;
    // Managers of other selections announce themselves in the same way; data.l[1] names the
    // selection taken, so those are passed over.
    if (xevent->type == ClientMessage && xevent->xclient.message_type == dock->manager_atom &&
        (Atom)xevent->xclient.data.l[1] == dock->selection) {
        FindManager(dock);
    } else if (dock->manager != None && xevent->xany.window == dock->manager) {
        if (xevent->type == DestroyNotify) {
            dock->manager = None;
            dock->orientation = GTK_ORIENTATION_HORIZONTAL;
        } else if (xevent->type == PropertyNotify && xevent->xproperty.atom == dock->orientation_atom) {
            ReadOrientation(dock);
        }
    }
    return GDK_FILTER_CONTINUE;
}

static void FreeDock(gpointer data)
{
    // Must come before the free, or the next event would reach the filter with a dangling pointer.
    gdk_window_remove_filter(NULL, OnXEvent, data);
    g_free(data);
}

GtkWidget* egg_tray_icon_new(const gchar* name)
{
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return NULL;
    GtkWidget* plug = gtk_plug_new(0);
    if (name) gtk_window_set_title(GTK_WINDOW(plug), name);
    // Creates the X window whose id the dock request carries.
    gtk_widget_realize(plug);

    TrayDock* dock = g_new0(TrayDock, 1);
    dock->plug = plug;
    dock->display = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
    char selection[64];
    snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", gdk_screen_get_number(screen));
    // False creates the atom when no tray has run yet, so a later announcement can still be
    // matched. Screen 0 gives _NET_SYSTEM_TRAY_S0.
    dock->selection = XInternAtom(dock->display, selection, False);
    dock->opcode = XInternAtom(dock->display, "_NET_SYSTEM_TRAY_OPCODE", False);
    dock->manager_atom = XInternAtom(dock->display, "MANAGER", False);
    dock->orientation_atom = XInternAtom(dock->display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    g_object_set_data_full(G_OBJECT(plug), kDockKey, dock, FreeDock);

    // A new owner announces itself on the root window with a structure-notify client message.
    Window root = RootWindow(dock->display, gdk_screen_get_number(screen));
    XWindowAttributes attributes;
    XGetWindowAttributes(dock->display, root, &attributes);
    // XSelectInput replaces this client's whole mask on the window, so the events already selected
    // are added back in.
    XSelectInput(dock->display, root, attributes.your_event_mask | StructureNotifyMask);
    // A NULL window makes the filter see events of windows GDK does not know, such as the owner's.
    // It is in place before the first look-up, so an owner that appears just afterwards is noticed
    // too.
    gdk_window_add_filter(NULL, OnXEvent, dock);

    FindManager(dock);
    return plug;
}

GtkOrientation egg_tray_icon_get_orientation(GtkWidget* icon)
{
    TrayDock* dock = icon ? (TrayDock*)g_object_get_data(G_OBJECT(icon), kDockKey) : NULL;
    return dock ? dock->orientation : GTK_ORIENTATION_HORIZONTAL;
}
