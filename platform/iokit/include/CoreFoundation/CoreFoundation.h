// A stand-in for the few Core Foundation calls the Mac OS idle watcher makes, so that its logic builds and
// is tested on Linux: reference-counted data, number, string and dictionary objects.
#pragma once

#include <cstdint>

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef unsigned char UInt8;
typedef const struct StandInCFObject* CFDataRef;
typedef const struct StandInCFObject* CFNumberRef;
typedef const struct StandInCFObject* CFStringRef;
typedef const struct StandInCFObject* CFDictionaryRef;
typedef struct StandInCFObject* CFMutableDictionaryRef;
typedef const struct StandInCFAllocator* CFAllocatorRef;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    return CFRange{location, length};
}

enum CFNumberType { kCFNumberSInt32Type = 3, kCFNumberSInt64Type = 4 };

extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFDataGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFStringGetTypeID();
CFTypeID CFDictionaryGetTypeID();
void CFRelease(CFTypeRef object);
CFIndex CFDataGetLength(CFDataRef data);
void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);

// A constant string, made once per text and never freed.
CFStringRef StandInConstantString(const char* text);
#define CFSTR(text) StandInConstantString(text)
