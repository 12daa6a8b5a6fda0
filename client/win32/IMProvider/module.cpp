// QPCP32.dll's entry points: the class object of the provider, unloading, and self-registration from
// the registry script below together with the embedded type library.
#include <windows.h>

#include "client/win32/IMProvider/provider.h"
#include "platform/com/class_factory.h"
#include "platform/com/registrar.h"

namespace {

constexpr wchar_t kClsid[] = L"{2E71842B-AAC2-41B5-9188-28ECB5847FD7}";
constexpr wchar_t kTypeLib[] = L"{2E718429-AAC2-41B5-9188-28ECB5847FD7}";
constexpr wchar_t kName[] = L"Varden Quillpost Provider";

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_VardenQuillpostProvider, &qpcom::CreateInstance<qpcp::ComProvider>},
};

std::vector<qpcom::RegistryKey> RegistryScript()
{
    using qpcom::KeyRule;
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
    const std::wstring providersKey = L"SOFTWARE\\Varden\\Quillpost";
    return {
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider.1", kName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider.1\\CLSID", kClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider", kName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider\\CLSID", kClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider\\CurVer", L"Varden.QuillpostProvider.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"CLSID", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey, kName, KeyRule::kForceRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", L"Varden.QuillpostProvider.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", L"Varden.QuillpostProvider", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable", nullptr, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\NotInsertable", nullptr, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"%MODULE%", KeyRule::kNormal,
         {{L"ThreadingModel", L"Apartment"}}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\TypeLib", kTypeLib, KeyRule::kNormal, {}},
        {HKEY_LOCAL_MACHINE, providersKey, L"Varden Quillpost Providers", KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, providersKey + L"\\" + kClsid, L"Varden Quillpost", KeyRule::kForceRemove,
         {{L"Type", L"IM"}}},
    };
}

std::wstring ModulePath() { return qpcom::ModulePathOf(reinterpret_cast<const void*>(&RegistryScript)); }

}  // namespace

extern "C" {

STDAPI DllCanUnloadNow() { return qpcom::ModuleCount::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return qpcom::GetClassObject(kClasses, std::size(kClasses), clsid, iid, out);
}

STDAPI DllRegisterServer()
{
    return qpcom::Guarded([] {
        return qpcom::RegisterServer(RegistryScript(), ModulePath());
    });
}

STDAPI DllUnregisterServer()
{
    return qpcom::Guarded([] {
        return qpcom::UnregisterServer(RegistryScript(), ModulePath());
    });
}

}  // extern "C"
