// The notification-area icon: GTK 2 on a thread of its own, the icon widget from libeggtray.so (loaded by
// name at run time), presence pictures with a tooltip, a menu, clicks and blinking.
//
// Java threads never call the toolkit: they store what they change and hand the redraw and the blink
// timer to the tray thread's loop as idle callbacks.
#pragma once

#include <jni.h>

namespace idle {

// Stores the icon folder and the menu texts (each cut to its buffer) and starts the tray thread when
// none runs. Returns 0; a tray that cannot come up reports on standard error only.
int TrayStart(JNIEnv* env, jstring folder, jstring quit, jstring show, jstring mute, jstring options);

// 1 when the tray library is loaded and the default screen has a notification area, else 0.
int IsTrayShowing();

// Stores the presence and its text and, once the icon is up, redraws it. Always 0.
int UpdatePresence(JNIEnv* env, jint status, jstring text);

// Starts (on = true) or stops the blinking of the icon. Always 0.
int FlashWindow(bool on);

// The icon area's longer side + 6, and its location: 0 before the first layout, 3 wider than high, else 4.
int TaskBarSize();
int TaskBarLocation();

}  // namespace idle
