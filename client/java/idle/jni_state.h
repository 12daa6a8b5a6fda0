// Process-wide JNI state of libidle: the VM, the Idle object that every callback goes to and the ids of
// its callbacks. The first initialising call fixes the VM, version and object for the life of the process.
#pragma once

#include <jni.h>

namespace idle {

extern JavaVM* g_vm;
extern jint g_version;
extern jobject g_obj;
extern jmethodID g_midIdle;
extern jmethodID g_midQuit;
extern jmethodID g_midMute;
extern jmethodID g_midOptions;
extern jmethodID g_midShow;
extern jmethodID g_midToggleShow;
extern jmethodID g_midFlashClick;

// Fills what is not yet set of the state above from a Java thread's call on `self`. Returns 0, or 1 after
// a line on standard error when the class or a callback is missing (ids found so far stay set). Leaves
// no Java exception pending.
int JavaInit(JNIEnv* env, jobject self);

// Calls a void callback on g_obj from a library thread attached to the VM, with or without an int value.
// When the thread has no environment, writes `noEnv` to standard error instead. A Java exception thrown
// by the callback is described and cleared, so it never reaches the next call.
void CallBack(jmethodID id, const char* noEnv);
void CallBack(jmethodID id, jint value, const char* noEnv);

// Attaches the calling library thread to the VM for the object's life (nothing while no VM is known).
class VmAttachment {
  public:
    VmAttachment();
    ~VmAttachment();
    VmAttachment(const VmAttachment&) = delete;
    VmAttachment& operator=(const VmAttachment&) = delete;

  private:
    bool attached_ = false;
};

}  // namespace idle
