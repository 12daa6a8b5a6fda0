// The exports of an in-process server, shared by the client's COM libraries.
#include "platform/com/inproc_module.h"

#include <iterator>
#include <string>

namespace qpcom {

namespace {

std::wstring ModulePath(const InprocModule& module)
{
    // The parameter is a reference, so this is the address of the caller's own table, which lies
    // inside the module being registered.
    return ModulePathOf(&module);
}

}  // namespace

std::vector<RegistryKey> ModuleRegistryScript(const InprocModule& module)
{
    const InprocClassNames& names = module.names;
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + names.clsid;
    const std::wstring progId = names.progId;
    const std::wstring versioned = names.versionedProgId;
    // Order matters. ApplyRegistryScript deletes the tree of a kForceRemove key before creating
    // it, so the class's key must come before its subkeys. RemoveRegistryScript walks backwards,
    // so the CLSID and CurVer subkeys go first and leave the ProgID keys empty enough to be
    // deleted. The shared CLSID key is kNoRemove, because other classes live under it.
    std::vector<RegistryKey> script = {
        {HKEY_CLASSES_ROOT, versioned, names.name, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, versioned + L"\\CLSID", names.clsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, progId, names.name, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, progId + L"\\CLSID", names.clsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, progId + L"\\CurVer", names.versionedProgId, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"CLSID", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey, names.name, KeyRule::kForceRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", names.versionedProgId, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", names.progId, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable", nullptr, KeyRule::kNormal, {}},
    };
    if (module.notInsertable)
        script.push_back({HKEY_CLASSES_ROOT, clsidKey + L"\\NotInsertable", nullptr, KeyRule::kNormal, {}});
    // %MODULE% stays as it is here; the path is filled in when the script is applied.
    script.push_back({HKEY_CLASSES_ROOT,
                      clsidKey + L"\\InprocServer32",
                      L"%MODULE%",
                      KeyRule::kNormal,
                      {{L"ThreadingModel", L"Apartment"}}});
    script.push_back({HKEY_CLASSES_ROOT, clsidKey + L"\\TypeLib", names.typeLib, KeyRule::kNormal, {}});
    // Coming last, these keys may lie under the class's key without being wiped by its
    // replacement.
    if (module.ownKeys != nullptr) {
        std::vector<RegistryKey> own = module.ownKeys();
        script.insert(script.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return script;
}

HRESULT ModuleCanUnloadNow()
{
    // S_FALSE is a success code too, so callers have to compare with S_OK.
    return ModuleCount::CanUnload() ? S_OK : S_FALSE;
}

HRESULT ModuleGetClassObject(const InprocModule& module, REFCLSID clsid, REFIID iid, void** out)
{
    return GetClassObject(module.classes.data(), module.classes.size(), clsid, iid, out);
}

HRESULT ModuleRegisterServer(const InprocModule& module)
{
    return Guarded([&] {
        if (module.beforeRegister != nullptr) module.beforeRegister();
        return RegisterServer(ModuleRegistryScript(module), ModulePath(module));
    });
}

HRESULT ModuleUnregisterServer(const InprocModule& module)
{
    // The script is built anew, so ownKeys runs here as well and has to return the same keys as at
    // registration, or what was written then stays behind.
    return Guarded([&] { return UnregisterServer(ModuleRegistryScript(module), ModulePath(module)); });
}

}  // namespace qpcom
