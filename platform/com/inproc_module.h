// What an in-process COM server (a DLL) exports, once for every such module: its class objects, whether it
// may be unloaded, and self-registration of its class with the usual ProgID and CLSID keys. A module
// describes itself in one InprocModule table and its four exports hand that table over.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/registrar.h"

namespace qpcom {

// The names registration gives the module's class: its CLSID and type library as "{...}" texts, its
// descriptive name (the default text of its keys), its version-independent ProgID and the versioned one
// that CurVer names.
struct InprocClassNames {
    const wchar_t* clsid;
    const wchar_t* typeLib;
    const wchar_t* name;
    const wchar_t* progId;
    const wchar_t* versionedProgId;
};

struct InprocModule {
    std::span<const ClassEntry> classes;  // what DllGetClassObject serves
    InprocClassNames names;
    bool notInsertable = false;  // the class's key carries NotInsertable
    // Keys of the module's own, written after the class's; null for none.
    std::vector<RegistryKey> (*ownKeys)() = nullptr;
    // Runs before the script is written (what it fails at is its own affair); null for nothing.
    void (*beforeRegister)() = nullptr;
};

// The module's registry script: both ProgIDs with their CLSID (and CurVer), the class's key
// under CLSID with ProgID, VersionIndependentProgID, Programmable, NotInsertable when asked, an
// apartment-threaded InprocServer32 and TypeLib, then the module's own keys.
std::vector<RegistryKey> ModuleRegistryScript(const InprocModule& module);

// The bodies of DllCanUnloadNow, DllGetClassObject, DllRegisterServer and DllUnregisterServer. `module`
// must be defined in the module itself: its address tells which file registration names.
HRESULT ModuleCanUnloadNow();
HRESULT ModuleGetClassObject(const InprocModule& module, REFCLSID clsid, REFIID iid, void** out);
HRESULT ModuleRegisterServer(const InprocModule& module);
HRESULT ModuleUnregisterServer(const InprocModule& module);

}  // namespace qpcom

// Defines the module's four exports over its table `module`; once per module, at file scope. The module's
// .def file names them.
#define QPCOM_INPROC_MODULE_EXPORTS(module)                          \
    extern "C" {                                                     \
    STDAPI DllCanUnloadNow()                                         \
    {                                                                \
        return qpcom::ModuleCanUnloadNow();                          \
    }                                                                \
    STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) \
    {                                                                \
        return qpcom::ModuleGetClassObject(module, clsid, iid, out); \
    }                                                                \
    STDAPI DllRegisterServer()                                       \
    {                                                                \
        return qpcom::ModuleRegisterServer(module);                  \
    }                                                                \
    STDAPI DllUnregisterServer()                                     \
    {                                                                \
        return qpcom::ModuleUnregisterServer(module);                \
    }                                                                \
    }
