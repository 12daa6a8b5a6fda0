// The native methods of com.varden.quillpost.client.Idle in the Linux build (libidle.so).
#include <jni.h>

#include "client/java/idle/desktop.h"
#include "client/java/idle/idle_watcher.h"
#include "client/java/idle/jni_state.h"
#include "client/java/idle/tray_icon.h"
#include "client/java/idle/watcher_control.h"

// The VM finds a native method by its exported name, so package, class and method are part of it:
// `isKDE` becomes `Java_com_varden_quillpost_client_Idle_isKDE`. A rename on the Java side must be
// followed here.
#define IDLE_NATIVE(name) extern "C" JNIEXPORT jint JNICALL Java_com_varden_quillpost_client_Idle_##name

IDLE_NATIVE(idleStart)(JNIEnv* env, jobject self, jint minutes)
{
    // The lambda holds `env` and `self` by reference, and both are valid only during this call on
    // this thread, so it must not be kept for later.
    return idle::IdleStart(minutes, [&] { return idle::JavaInit(env, self); }, idle::ThreadProc);
}

IDLE_NATIVE(idleStop)(JNIEnv*, jobject)
{
    idle::RetireWatcher();
    return 0;
}

IDLE_NATIVE(isKDE)(JNIEnv*, jobject)
{
    return idle::IsKde();
}

IDLE_NATIVE(trayStart)(JNIEnv* env, jobject self, jstring folder, jstring quit, jstring show, jstring mute,
                       jstring options)
{
    // Whatever non-zero result `JavaInit` gives, Java sees 1 and the tray is not started.
    if (idle::JavaInit(env, self) != 0) return 1;
    return idle::TrayStart(env, folder, quit, show, mute, options);
}

IDLE_NATIVE(isTrayShowing)(JNIEnv*, jobject)
{
    return idle::IsTrayShowing();
}

IDLE_NATIVE(updatePresence)(JNIEnv* env, jobject, jint status, jstring text)
{
    return idle::UpdatePresence(env, status, text);
}

IDLE_NATIVE(getNativeTaskBarSize)(JNIEnv*, jobject)
{
    return idle::TaskBarSize();
}

IDLE_NATIVE(getNativeTaskBarLocation)(JNIEnv*, jobject)
{
    return idle::TaskBarLocation();
}

// The first argument is a 32-bit slot that the library does not read.
IDLE_NATIVE(flashWindow)(JNIEnv*, jobject, jint, jboolean on)
{
    return idle::FlashWindow(on != JNI_FALSE);
}
