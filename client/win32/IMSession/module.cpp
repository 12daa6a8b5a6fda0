// QPCA32.dll's entry points: the class object of the session, unloading, and self-registration from
// the registry script below together with the embedded type library.
#include <windows.h>

#include "client/win32/IMSession/session.h"
#include "platform/com/class_factory.h"
#include "platform/com/registrar.h"

namespace {

constexpr wchar_t kClsid[] = L"{98CADB43-66FC-11D4-80F6-00C04F255980}";
constexpr wchar_t kTypeLib[] = L"{98CADB32-66FC-11D4-80F6-00C04F255980}";
constexpr wchar_t kName[] = L"Varden Quillpost API";

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_QPSession, &qpcom::CreateInstance<qpca::Session>},
};

std::vector<qpcom::RegistryKey> RegistryScript()
{
    using qpcom::KeyRule;
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
    return {
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI.1", kName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI.1\\CLSID", kClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI", kName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI\\CLSID", kClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI\\CurVer", L"Varden.QuillpostAPI.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"CLSID", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey, kName, KeyRule::kForceRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", L"Varden.QuillpostAPI.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", L"Varden.QuillpostAPI", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable", nullptr, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\NotInsertable", nullptr, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"%MODULE%", KeyRule::kNormal,
         {{L"ThreadingModel", L"Apartment"}}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\TypeLib", kTypeLib, KeyRule::kNormal, {}},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varden\\QPIMAPI", L"Varden Quillpost Providers", KeyRule::kNoRemove, {}},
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
