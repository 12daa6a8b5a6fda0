/*
 * Lets native threads call back into one Java object. JavaInit, run on a Java thread, stores the
 * VM, the object and the method ids. A library thread then holds a VmAttachment while it uses
 * CallBack, which fetches that thread's own JNIEnv for each call. The VM must be known before the
 * attachment is made, because the constructor does not try again later.
 */
#include "client/java/idle/jni_state.h"

#include <cstdio>

namespace idle {

JavaVM* g_vm;
jint g_version;
jobject g_obj;
jmethodID g_midIdle;
jmethodID g_midQuit;
jmethodID g_midMute;
jmethodID g_midOptions;
jmethodID g_midShow;
jmethodID g_midToggleShow;
jmethodID g_midFlashClick;

namespace {

struct Callback {
    jmethodID* id;
    const char* name;
    const char* signature;
    const char* missing;
};

const Callback kCallbacks[] = {
    {&g_midIdle, "onIdle", "(I)V", "Quillpost Idle can't get java idle callback function\n\r"},
    {&g_midQuit, "onQuit", "()V", "Quillpost Idle can't get java quit callback function\n\r"},
    {&g_midMute, "onMute", "(I)V", "Quillpost Idle can't get java mute callback function\n\r"},
    {&g_midOptions, "onOptions", "()V", "Quillpost Idle can't get java Options callback function\n\r"},
    {&g_midShow, "onShow", "()V", "Quillpost Idle can't get java show callback function\n\r"},
    {&g_midToggleShow, "onToggleShow", "()V", "Quillpost Idle can't get java toggleshow callback function\n\r"},
    {&g_midFlashClick, "onFlashClick", "()V", "Quillpost Idle can't get java flashclick callback function\n\r"},
};

JNIEnv* ThreadEnv()
{
    void* env = nullptr;
    // A JNIEnv is valid only on its own thread, so it is looked up each time instead of being
    // stored. GetEnv fails on a thread that is not attached.
    if (!g_vm || g_vm->GetEnv(&env, g_version) != JNI_OK) return nullptr;
    return static_cast<JNIEnv*>(env);
}

void ClearException(JNIEnv* env)
{
    if (!env->ExceptionCheck()) return;
    env->ExceptionDescribe();
    env->ExceptionClear();
}

}  // namespace

int JavaInit(JNIEnv* env, jobject self)
{
    if (!g_vm) env->GetJavaVM(&g_vm);
    if (g_version == 0) g_version = env->GetVersion();
    // The reference passed in dies when the native call returns and cannot be used on other
    // threads, so a global one is kept.
    if (!g_obj) g_obj = env->NewGlobalRef(self);

    jclass cls = env->GetObjectClass(self);
    if (!cls) {
        env->ExceptionClear();
        std::fputs("Quillpost Idle can't get java class\n\r", stderr);
        return 1;
    }
    for (const Callback& callback : kCallbacks) {
        // Ids found by an earlier call are kept, so a call after a failure resumes at the missing
        // one.
        if (*callback.id) continue;
        *callback.id = env->GetMethodID(cls, callback.name, callback.signature);
        if (!*callback.id) {
            // The lookup leaves NoSuchMethodError pending; the caller learns of the failure from the result.
            env->ExceptionClear();
            env->DeleteLocalRef(cls);
            std::fputs(callback.missing, stderr);
            return 1;
        }
    }
    env->DeleteLocalRef(cls);
    return 0;
}

void CallBack(jmethodID id, const char* noEnv)
{
    JNIEnv* env = ThreadEnv();
    if (!env) {
        std::fputs(noEnv, stderr);
        return;
    }
    env->CallVoidMethod(g_obj, id);
    ClearException(env);
}

void CallBack(jmethodID id, jint value, const char* noEnv)
{
    JNIEnv* env = ThreadEnv();
    if (!env) {
        std::fputs(noEnv, stderr);
        return;
    }
    env->CallVoidMethod(g_obj, id, value);
    ClearException(env);
}

VmAttachment::VmAttachment()
{
    void* env = nullptr;
    // Attaching an already attached thread also succeeds, and the destructor would then detach it.
    // Use this only on threads that nothing else has attached.
    if (g_vm) attached_ = g_vm->AttachCurrentThread(&env, nullptr) == JNI_OK;
}

VmAttachment::~VmAttachment()
{
    if (attached_) g_vm->DetachCurrentThread();
}

}  // namespace idle
