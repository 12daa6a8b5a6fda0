// The Mac OS watcher: the user's idle time from the HID system's "HIDIdleTime" property (nanoseconds),
// reported as idle only while the presence is 2. There is no lock detection on Mac OS.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

#include "client/java/idle/idle_watcher.h"
#include "client/java/idle/jni_state.h"
#include "client/java/idle/mac/presence.h"
#include "client/java/idle/watcher_rules.h"

namespace idle {

// Written by updatePresence and read by the watcher thread, hence atomic. It starts at 0, so no
// idleness is reported until a presence of 2 has been given.
std::atomic<int> g_iCurrentStatus;

namespace {

constexpr const char kNoEnv[] = "Idle thread can't get env!\n";
// HIDIdleTime is in nanoseconds; shifting by 30 gives units of 2^30 ns, about 1.07 s.
constexpr int kNanosecondShift = 30;

struct IoObject {
    io_object_t object = 0;
    ~IoObject()
    {
        if (object) IOObjectRelease(object);
    }
};

struct CfReleaser {
    CFTypeRef ref = nullptr;
    ~CfReleaser()
    {
        if (ref) CFRelease(ref);
    }
};

// The last two differ in effect: after kNoValue the watcher counts 0 seconds and tries again,
// while kUnsupported ends it.
enum class Reading { kValue, kNoValue, kUnsupported };

// Reads HIDIdleTime from a fresh copy of the service's properties.
Reading ReadIdleTime(io_registry_entry_t service, int64_t& nanoseconds)
{
    CFMutableDictionaryRef properties = nullptr;
    // Declared at function level because value points into the copy and is still read after the
    // else block.
    CfReleaser copy;
    CFTypeRef value = nullptr;
    if (IORegistryEntryCreateCFProperties(service, &properties, kCFAllocatorDefault, 0) != KERN_SUCCESS ||
        !properties) {
        std::fputs("Idle: Couldn't get system properties\n", stderr);
    } else {
        copy.ref = properties;
        // Owned by the property copy: released with it, never on its own.
        value = CFDictionaryGetValue(properties, CFSTR("HIDIdleTime"));
    }
    if (!value) return Reading::kNoValue;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        // Data shorter than 8 bytes counts as no value, so nanoseconds is never filled only in
        // part.
        if (CFDataGetLength(data) < static_cast<CFIndex>(sizeof nanoseconds)) return Reading::kNoValue;
        CFDataGetBytes(data, CFRangeMake(0, sizeof nanoseconds), reinterpret_cast<UInt8*>(&nanoseconds));
        return Reading::kValue;
    }
    if (type == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &nanoseconds);
        return Reading::kValue;
    }
    std::fprintf(stderr, "Idle: %d: unsupported type\n", static_cast<int>(type));
    return Reading::kUnsupported;
}

void Watch(QuitFlag* quit)
{
    mach_port_t masterPort = MACH_PORT_NULL;
    IOMasterPort(MACH_PORT_NULL, &masterPort);
    IoObject iterator;
    // The call consumes the matching dictionary, so there is nothing to release for it. On failure
    // the iterator stays 0, which the next check relies on.
    IOServiceGetMatchingServices(masterPort, IOServiceMatching("IOHIDSystem"), &iterator.object);
    if (!iterator.object) {
        std::fputs("Idle: Error accessing IOHIDSystem\n", stderr);
        return;
    }
    IoObject service;
    service.object = IOIteratorNext(iterator.object);
    if (!service.object) {
        std::fputs("Idle: Iterator's empty!\n", stderr);
        return;
    }
    // Attached only once the service is found. Being declared last, it detaches before the I/O
    // objects are released.
    VmAttachment vm;
    while (quit->load() == 0) {
        int64_t nanoseconds = 0;
        const Reading reading = ReadIdleTime(service.object, nanoseconds);
        if (reading == Reading::kUnsupported) return;
        int idleSeconds = 0;
        // Idle time of 600 s is 600,000,000,000 ns and gives 558 after the shift. A limit of 600
        // is therefore first exceeded at 601 units, after about 645 s.
        if (reading == Reading::kValue)
            idleSeconds = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(nanoseconds) >> kNanosecondShift));
        else
            std::fputs("Idle: Can't find idle time\n", stderr);

        // With another presence nothing is stored, so the test repeats each second and idleness is
        // reported soon after the presence becomes 2. The return to active is reported whatever
        // the presence is.
        if (idleSeconds > g_iIdleSeconds && !g_bNowIdle) {
            if (g_iCurrentStatus == kPresenceIdleReported) {
                g_bNowIdle = 1;
                CallBack(g_midIdle, 1, kNoEnv);
            }
        } else if (idleSeconds <= kActiveSeconds && g_bNowIdle) {
            g_bNowIdle = 0;
            CallBack(g_midIdle, 0, kNoEnv);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

// Watch has detached the thread and released its handles by the time it returns, on its early
// exits too, so the flag is the last thing given up.
void ThreadProc(QuitFlag* quit)
{
    Watch(quit);
    ReleaseQuitFlag(quit);
}

}  // namespace idle
