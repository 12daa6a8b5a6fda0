// The shared view an external memory viewer reads: ten slots of {process id, address of the handle table
// variable, address of its size variable}, addresses at pointer width, under a named mutex. The base
// library's table is no plain array a viewer could read, so the process registers with null addresses.
#include <cstring>

#include "engine/memory/memory_state.h"
#include "server/base/result_codes.h"

#include <windows.h>

namespace {

constexpr int kSlots = 10;
constexpr DWORD kMutexWaitMs = 100;

#pragma pack(push, 1)
struct ViewSlot {
    uint32_t processId;
    uint64_t table;
    uint64_t tableSize;
};
#pragma pack(pop)
constexpr DWORD kViewSize = kSlots * sizeof(ViewSlot);

HANDLE Mutex()
{
    static HANDLE mutex = [] {
        HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "DBGVIEW_MUTEX");
        return m ? m : CreateMutexA(nullptr, FALSE, "MEMMP_MUTEX");
    }();
    return mutex;
}

// The process's own open view: the named mapping lives only while someone holds it open.
struct OwnView {
    void* mapping = nullptr;
    void* view = nullptr;
};
OwnView g_own;

// Runs `fill` on the slots of the process's view under the mutex.
template <class Fill>
void WithView(Fill fill)
{
    if (!g_own.view) return;
    HANDLE mutex = Mutex();
    const DWORD wait = mutex ? WaitForSingleObject(mutex, kMutexWaitMs) : WAIT_FAILED;
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        fill(static_cast<ViewSlot*>(g_own.view));
        ReleaseMutex(mutex);
    }
}

}  // namespace

namespace qpenv {

void RegisterInSharedView()
{
    if (!g_own.view && KtrmmTestGetMappedMemory(&g_own.mapping, &g_own.view) != 0) return;
    const uint32_t pid = GetCurrentProcessId();
    WithView([pid](ViewSlot* slots) {
        ViewSlot* free = nullptr;
        for (int i = 0; i < kSlots; ++i) {
            if (slots[i].processId == pid) {
                free = &slots[i];
                break;
            }
            if (!free && slots[i].processId == 0) free = &slots[i];
        }
        if (free)
            *free = ViewSlot{pid, 0, 0};
    });
}

void LeaveSharedView()
{
    const uint32_t pid = GetCurrentProcessId();
    WithView([pid](ViewSlot* slots) {
        for (int i = 0; i < kSlots; ++i)
            if (slots[i].processId == pid) slots[i] = ViewSlot{};
    });
    KtrmmTestReleaseMappedMemory(g_own.mapping, g_own.view);
    g_own = {};
}

}  // namespace qpenv

void* KtrmmTestGetMMMutex()
{
    return Mutex();
}

RESULT KtrmmTestGetMappedMemory(void** mapping, void** view)
{
    if (!mapping || !view) return KTRMM_ERR_MEMORY;
    *mapping = nullptr;
    *view = nullptr;
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kViewSize, "DBGVIEW_FILE_MAPPING");
    if (!m) return KTRMM_ERR_MEMORY;
    void* v = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, kViewSize);
    if (!v) {
        CloseHandle(m);
        return KTRMM_ERR_MEMORY;
    }
    *mapping = m;
    *view = v;
    return 0;
}

RESULT KtrmmTestReleaseMappedMemory(void* mapping, void* view)
{
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    return 0;
}
