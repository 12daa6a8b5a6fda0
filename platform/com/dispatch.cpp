/*
 * Finds the type information of an interface in the type library embedded in this very module and
 * keeps it in a process-wide cache under a mutex. DispatchThroughTypeInfo comes here for its names
 * and calls.
 */
#include "platform/com/dispatch.h"

#include <map>

namespace qpcom {

namespace {

HMODULE ThisModule()
{
    // Looking up by a function's own address yields the DLL holding this code, not the host
    // program.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

struct Less {
    bool operator()(const IID& a, const IID& b) const { return memcmp(&a, &b, sizeof(IID)) < 0; }
};

}  // namespace

HRESULT ModuleTypeInfo(REFIID iid, ITypeInfo** out)
{
    static std::mutex lock;
    static std::map<IID, ComPtr<ITypeInfo>, Less>* cache = new std::map<IID, ComPtr<ITypeInfo>, Less>();  // kept
    *out = nullptr;
    // Held through the load, so two first callers cannot load twice. Failures are not cached; the
    // next call tries again.
    std::lock_guard guard(lock);
    auto it = cache->find(iid);
    if (it == cache->end()) {
        wchar_t path[MAX_PATH] = {};
        if (GetModuleFileNameW(ThisModule(), path, MAX_PATH) == 0) return HRESULT_FROM_WIN32(GetLastError());
        ComPtr<ITypeLib> library;
        HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, library.Out());
        if (FAILED(hr)) return hr;
        ComPtr<ITypeInfo> info;
        hr = library->GetTypeInfoOfGuid(iid, info.Out());
        if (FAILED(hr)) return hr;
        it = cache->emplace(iid, info).first;
    }
    it->second.CopyTo(out);
    return S_OK;
}

}  // namespace qpcom
