// The native methods of com.varden.quillpost.client.Idle in the Mac OS build (libidle.jnilib): idle
// detection from the HID system; the tray and desktop methods answer fixed results.
#include <jni.h>

#include <atomic>
#include <cstdio>

#include "client/java/idle/idle_watcher.h"
#include "client/java/idle/jni_state.h"
#include "client/java/idle/mac/presence.h"
#include "client/java/idle/watcher_control.h"

#define IDLE_NATIVE(name) extern "C" JNIEXPORT jint JNICALL Java_com_varden_quillpost_client_Idle_##name

namespace {

constexpr jint kMacTaskBarSize = 68;
constexpr jint kMacTaskBarLocation = 4;

// Each call takes the VM, version and object afresh and looks up onIdle only.
int MacInit(JNIEnv* env, jobject self)
{
    using namespace idle;
    env->GetJavaVM(&g_vm);
    g_version = env->GetVersion();
    g_obj = env->NewGlobalRef(self);
    jclass cls = env->GetObjectClass(self);
    if (!cls) {
        env->ExceptionClear();
        std::fputs("Idle thread can't get java class\n\r", stderr);
        return 1;
    }
    g_midIdle = env->GetMethodID(cls, "onIdle", "(I)V");
    env->DeleteLocalRef(cls);
    if (!g_midIdle) {
        env->ExceptionClear();
        std::fputs("Idle thread can't get java function\n\r", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

IDLE_NATIVE(idleStart)(JNIEnv* env, jobject self, jint minutes)
{
    return idle::IdleStart(minutes, [&] { return MacInit(env, self); }, idle::ThreadProc);
}

IDLE_NATIVE(idleStop)(JNIEnv*, jobject)
{
    idle::RetireWatcher();
    return 0;
}

IDLE_NATIVE(isKDE)(JNIEnv*, jobject)
{
    return 0;
}

IDLE_NATIVE(trayStart)(JNIEnv*, jobject, jstring, jstring, jstring, jstring, jstring)
{
    return 0;
}

IDLE_NATIVE(isTrayShowing)(JNIEnv*, jobject)
{
    return 0;
}

IDLE_NATIVE(updatePresence)(JNIEnv*, jobject, jint status, jstring)
{
    idle::g_iCurrentStatus = status;
    return 0;
}

IDLE_NATIVE(getNativeTaskBarSize)(JNIEnv*, jobject)
{
    return kMacTaskBarSize;
}

IDLE_NATIVE(getNativeTaskBarLocation)(JNIEnv*, jobject)
{
    return kMacTaskBarLocation;
}

IDLE_NATIVE(flashWindow)(JNIEnv*, jobject, jint, jboolean)
{
    return 0;
}
