// The stand-in's objects and its scripted HID service. A release of an object that is not alive, or of
// an unknown IOKit object, aborts: the tests must see such faults.
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Models Core Foundation objects as one tagged, reference-counted struct, and a single HID service
// whose properties are built from a script file. Control runs from IOServiceMatching through
// IOServiceGetMatchingServices and IOIteratorNext to IORegistryEntryCreateCFProperties, whose
// dictionary is then read with the CF getters. An object starts with one reference; a value looked
// up in a dictionary is borrowed and dies with it. The CF calls check their objects through
// Object, which aborts on null or on a count that is not positive.
struct StandInCFObject {
    CFTypeID type;
    int references = 1;
    std::vector<uint8_t> bytes;  // data, or a string's text
    int64_t number = 0;
    std::map<std::string, StandInCFObject*> entries;  // a dictionary's values, owned by it
};

struct StandInCFAllocator {};
static const StandInCFAllocator g_defaultAllocator;
// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this source.
const CFAllocatorRef kCFAllocatorDefault = &g_defaultAllocator;

namespace {

enum : CFTypeID { kStringType = 7, kDictionaryType = 18, kDataType = 20, kNumberType = 22 };
// Distinct and non-zero, so that passing one kind of handle for the other aborts, and 0 stays free
// to mean none.
enum : io_object_t { kIterator = 0x51, kService = 0x52 };

StandInCFObject* Make(CFTypeID type)
{
    auto* object = new StandInCFObject;
    object->type = type;
    return object;
}

const StandInCFObject* Object(CFTypeRef ref)
{
    auto* object = static_cast<const StandInCFObject*>(ref);
    if (!object || object->references <= 0) std::abort();
    return object;
}

std::string Text(const StandInCFObject* string)
{
    return std::string(string->bytes.begin(), string->bytes.end());
}


}  // namespace

CFTypeID CFGetTypeID(CFTypeRef object) { return Object(object)->type; }
CFTypeID CFDataGetTypeID() { return kDataType; }
CFTypeID CFNumberGetTypeID() { return kNumberType; }
CFTypeID CFStringGetTypeID() { return kStringType; }
CFTypeID CFDictionaryGetTypeID() { return kDictionaryType; }

void CFRelease(CFTypeRef ref)
{
    auto* object = const_cast<StandInCFObject*>(Object(ref));
    if (--object->references > 0) return;
    // The dictionary holds the one reference of each value, so releasing the dictionary is enough;
    // a caller must not release a value it looked up.
    for (auto& entry : object->entries) CFRelease(entry.second);
    delete object;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return static_cast<CFIndex>(Object(data)->bytes.size());
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer)
{
    const auto& bytes = Object(data)->bytes;
    // For 8 bytes of data, location 0 with length 8 passes, while location 4 with length 8 ends at
    // 12 and aborts.
    if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location + range.length) > bytes.size())
        std::abort();
    std::memcpy(buffer, bytes.data() + range.location, static_cast<size_t>(range.length));
}

bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    const int64_t n = Object(number)->number;
    if (type == kCFNumberSInt64Type) {
        std::memcpy(value, &n, sizeof n);
    } else {
        // Types other than the 64-bit one write 4 bytes, the low half of the number: 5000000000
        // comes out as 705032704. The result is true in both cases.
        const auto narrow = static_cast<int32_t>(n);
        std::memcpy(value, &narrow, sizeof narrow);
    }
    return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    const auto& entries = Object(dictionary)->entries;
    // Keys are compared by text, not by address, so any string object with the same text finds the
    // value.
    auto found = entries.find(Text(Object(key)));
    return found == entries.end() ? nullptr : found->second;
}

CFStringRef StandInConstantString(const char* text)
{
    static std::mutex lock;
    static std::map<std::string, StandInCFObject*> strings;
    std::lock_guard<std::mutex> guard(lock);
    // A new slot starts as null, which marks a text seen for the first time. The lock covers both
    // look-up and creation, so threads asking for the same text get the same object.
    StandInCFObject*& string = strings[text];
    if (!string) {
        string = Make(kStringType);
        string->bytes.assign(text, text + std::strlen(text));
    }
    return string;
}

kern_return_t IOMasterPort(mach_port_t, mach_port_t* master)
{
    *master = 1;
    return KERN_SUCCESS;
}

CFMutableDictionaryRef IOServiceMatching(const char* name)
{
    StandInCFObject* matching = Make(kDictionaryType);
    StandInCFObject* value = Make(kStringType);
    value->bytes.assign(name, name + std::strlen(name));
    // Hands the value's only reference to the dictionary.
    matching->entries["IOProviderClass"] = value;
    return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* iterator)
{
    const bool found = Text(static_cast<const StandInCFObject*>(
                           CFDictionaryGetValue(matching, CFSTR("IOProviderClass")))) == "IOHIDSystem";
    // Released only after the class name has been read from it. Another class still returns
    // KERN_SUCCESS, with iterator 0, so callers must check the iterator as well.
    CFRelease(matching);
    *iterator = found ? static_cast<io_iterator_t>(kIterator) : 0;
    return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator)
{
    if (iterator != kIterator) std::abort();
    const char* none = std::getenv("QP_HID_NO_SERVICE");
    // No position is kept: each call gives the service again, or 0 while the variable is exactly
    // "1".
    return none && std::strcmp(none, "1") == 0 ? 0 : static_cast<io_object_t>(kService);
}

kern_return_t IOObjectRelease(io_object_t object)
{
    // Only the handle is checked, no count is kept; releasing 0 aborts as well.
    if (object != kIterator && object != kService) std::abort();
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef, IOOptionBits)
{
    if (entry != kService) std::abort();
    *properties = nullptr;
    const char* script = std::getenv("QP_HID_IDLE_SCRIPT");
    std::ifstream in(script ? script : "");
    std::string word;
    long long nanoseconds = 0;
    // A missing or empty file fails this first read and is treated like the word "fail";
    // *properties is then already null.
    if (!(in >> word) || word == "fail") return KERN_FAILURE;
    in >> nanoseconds;

    StandInCFObject* dictionary = Make(kDictionaryType);
    StandInCFObject* value = nullptr;
    if (word == "data") {
        value = Make(kDataType);
        const int64_t n = nanoseconds;
        value->bytes.resize(sizeof n);
        // Copied in the host's byte order, so a reader gets the number back by copying the 8 bytes
        // into an int64_t. A script without a number gives 0.
        std::memcpy(value->bytes.data(), &n, sizeof n);
    } else if (word == "number") {
        value = Make(kNumberType);
        value->number = nanoseconds;
    } else if (word == "string") {
        // Left without text, since only its type matters here.
        value = Make(kStringType);
    }
    // The word "none", or one not listed above, leaves value null: the copy succeeds, but the
    // dictionary has no such entry.
    if (value) dictionary->entries["HIDIdleTime"] = value;
    *properties = dictionary;
    return KERN_SUCCESS;
}
