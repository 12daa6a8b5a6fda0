// The engine's memory handle manager as the engine exports it: the "mm" calls (handles and addresses as
// results, sizes up to 0xFFFF) and the "mem" calls (result codes, 32-bit sizes), their normal-mode
// primitives, and the control of the memory-test mode. Every test-aware call takes the caller's source
// file and line last. The manager itself is the base library's; this layer adds the engine's option
// words, its reports (message box and ".ert" file) and its call stacks.
#pragma once

#include <cstdint>

#include "server/base/memory_manager.h"
#include "server/base/types.h"

// The library's exports are named by its .def file.
#if defined(_WIN32) && !defined(QPENV1_BUILD)
#define QPENV1_API extern "C" __declspec(dllimport)
#else
#define QPENV1_API extern "C"
#endif

// Callback of the test mode: event 1 after an allocation, 2 after a release.
using KtrmemEngineDebugCallback = KtrmemDebugCallback;

QPENV1_API RESULT KtrmemTestAlloc(uint32_t size, MM_VOID* handle, int zero, const char* file, int line);
QPENV1_API MM_VOID KtrmmTestAlloc(uint32_t size, int zero, const char* file, int line);
QPENV1_API RESULT KtrmemTestAllocLocked(uint32_t size, MM_VOID* handle, void** address, int zero,
                                       const char* file, int line);
QPENV1_API void* KtrmmTestAllocLocked(uint32_t size, MM_VOID* handle, int zero, const char* file, int line);
QPENV1_API RESULT KtrmemTestRealloc(uint32_t size, MM_VOID* handle, const char* file, int line);
QPENV1_API MM_VOID KtrmmTestRealloc(MM_VOID handle, uint32_t size, const char* file, int line);
QPENV1_API RESULT KtrmemTestDup(MM_VOID handle, MM_VOID* copy, const char* file, int line);
QPENV1_API MM_VOID KtrmmTestDup(MM_VOID handle, const char* file, int line);
QPENV1_API RESULT KtrmemTestLock(MM_VOID handle, void** address, const char* file, int line);
QPENV1_API void* KtrmmTestLock(MM_VOID handle, const char* file, int line);
QPENV1_API RESULT KtrmmTestUnlock(MM_VOID handle, const char* file, int line);
QPENV1_API RESULT KtrmmTestFree(MM_VOID handle, const char* file, int line);
// Frees *handle whatever its lock count and clears the variable (unless it lies inside the block).
QPENV1_API RESULT KtrmemTestFreeLocked(MM_VOID* handle, const char* file, int line);
QPENV1_API RESULT KtrmmTestFreeLocked(MM_VOID handle, const char* file, int line);
QPENV1_API RESULT KtrmemTestSize(MM_VOID handle, uint32_t* size, const char* file, int line);
// The data size, or 0 on error or when it exceeds 0xFFFF.
QPENV1_API uint16_t KtrmmTestSize(MM_VOID handle, const char* file, int line);

// Normal-mode primitives (no test-mode header whatever the mode).
QPENV1_API MM_VOID _KtrmmAlloc(uint32_t size);
QPENV1_API void* _KtrmmAllocLocked(uint32_t size, MM_VOID* handle);
QPENV1_API MM_VOID _KtrmmRealloc(MM_VOID handle, uint32_t size);
QPENV1_API RESULT _KtrmmFree(MM_VOID handle);
QPENV1_API uint32_t _KtrmmSize(MM_VOID handle);
QPENV1_API MM_VOID _KtrmmDup(MM_VOID handle);
QPENV1_API RESULT _KtrmemAlloc(uint32_t size, MM_VOID* handle);
QPENV1_API RESULT _KtrmemCalloc(uint32_t size, MM_VOID* handle);
QPENV1_API RESULT _KtrmemAllocLocked(uint32_t size, MM_VOID* handle, void** address);
QPENV1_API RESULT _KtrmemCallocLocked(uint32_t size, MM_VOID* handle, void** address);
QPENV1_API RESULT _KtrmemRealloc(uint32_t size, MM_VOID* handle);
QPENV1_API RESULT _KtrmemSize(MM_VOID handle, uint32_t* size);
QPENV1_API RESULT _KtrmemFree(MM_VOID* handle);

// Control of the memory-test mode.
QPENV1_API RESULT KtrmmTestInit();
QPENV1_API RESULT KtrmmTestCleanup(const char* file, int line);
QPENV1_API void KtrEnableMemCheck(int on);
QPENV1_API int KtrmemIsMemTstEnabled();
QPENV1_API int KtrmmTestLevel(int level);
QPENV1_API RESULT _KtrmmTestOptions(uint32_t gapSize, int noGap, int noChecksum, int* status);
// Exported as "KtrmemSetDebugCallback" (the base library has a C++ function of that name).
QPENV1_API void KtrmemSetDebugCallbackEngine(KtrmemEngineDebugCallback callback, uintptr_t value,
                                             uintptr_t context);
QPENV1_API uint32_t KtrmmTestGetAllocCount();
QPENV1_API uint32_t KtrmmTestGetFreeCount();
QPENV1_API int KtrmmTestEnableStackWalk(int on);
// A new text block with the caller's call stack, one line per frame, or null.
QPENV1_API MM_VOID KtrmmTestGetCallStack();
// The mutex that guards the shared view of the external memory viewer, or null.
QPENV1_API void* KtrmmTestGetMMMutex();
// Opens the shared view ("DBGVIEW_FILE_MAPPING"): *mapping receives the mapping, *view its address.
QPENV1_API RESULT KtrmmTestGetMappedMemory(void** mapping, void** view);
QPENV1_API RESULT KtrmmTestReleaseMappedMemory(void* mapping, void* view);

// Where test-mode reports go besides the box and the ".ert" file: a sink for tests, which also keeps
// boxes from showing. The sink receives the problem number and the full report text. Null restores
// the boxes. Returns the previous sink.
using KtrmmTestReportSink = void (*)(int problem, const char* text);
QPENV1_API KtrmmTestReportSink KtrmmTestSetReportSink(KtrmmTestReportSink sink);
