// A stand-in for the few IOKit calls the Mac OS idle watcher makes. Its one service, "IOHIDSystem", has
// an idle time scripted by the file that QP_HID_IDLE_SCRIPT names; the file is read again on every
// property copy, one word and an optional number:
//   data N      HIDIdleTime as 8 bytes of data holding N nanoseconds
//   number N    HIDIdleTime as a 64-bit number
//   string      HIDIdleTime of a type the watcher does not read (a string)
//   none        no HIDIdleTime property
//   fail        the property copy fails (also when the file is missing)
// QP_HID_NO_SERVICE=1 makes the service lookup find nothing.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef int kern_return_t;
typedef unsigned int mach_port_t;
typedef unsigned int io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef unsigned int IOOptionBits;

#define KERN_SUCCESS 0
#define KERN_FAILURE 5
#define MACH_PORT_NULL 0u

kern_return_t IOMasterPort(mach_port_t bootstrap, mach_port_t* master);
CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes `matching`.
kern_return_t IOServiceGetMatchingServices(mach_port_t master, CFDictionaryRef matching, io_iterator_t* iterator);
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
