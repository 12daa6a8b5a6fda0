// QPCG32.dll's entry points: the class object of the protocol handler, unloading, and self-registration:
// the "qpim" scheme under PROTOCOLS\Handler (left in place on unregistration), then the registry script
// below and the embedded type library.
#include <windows.h>

#include "QPProtocol.h"
#include "client/win32/IMProtocol/protocol_handler.h"
#include "platform/com/class_factory.h"
#include "platform/com/registrar.h"
#include "platform/com/registry_key.h"

namespace {

constexpr wchar_t kClsid[] = L"{3D206AE2-3039-413B-B748-3ACC562EC22A}";
constexpr wchar_t kTypeLib[] = L"{15FB0FB0-4E00-463F-A3A1-A2B90CCE8EB4}";
constexpr wchar_t kName[] = L"Varden Quillpost URL Protocol";

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_ProtocolHandler, &qpcom::CreateInstance<qpcg::ProtocolHandler>},
};

std::vector<qpcom::RegistryKey> RegistryScript()
{
    using qpcom::KeyRule;
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
    return {
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol.1", kName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol.1\\CLSID", kClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol", kName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol\\CLSID", kClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol\\CurVer", L"Varden.QuillpostURLProtocol.1", KeyRule::kNormal,
         {}},
        {HKEY_CLASSES_ROOT, L"CLSID", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey, kName, KeyRule::kForceRemove, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", L"Varden.QuillpostURLProtocol.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\VersionIndependentProgID", L"Varden.QuillpostURLProtocol", KeyRule::kNormal,
         {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\Programmable", nullptr, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"%MODULE%", KeyRule::kNormal,
         {{L"ThreadingModel", L"Apartment"}}},
        {HKEY_CLASSES_ROOT, clsidKey + L"\\TypeLib", kTypeLib, KeyRule::kNormal, {}},
    };
}

// The scheme's key, written only when PROTOCOLS\Handler exists.
void RegisterScheme()
{
    qpcom::RegistryKeyHandle handlers;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler", 0, KEY_CREATE_SUB_KEY, handlers.Out()) != ERROR_SUCCESS)
        return;
    qpcom::RegistryKeyHandle scheme;
    if (RegCreateKeyExW(handlers.Get(), L"qpim", 0, nullptr, 0, KEY_SET_VALUE, nullptr, scheme.Out(), nullptr) !=
        ERROR_SUCCESS)
        return;
    const auto set = [&](const wchar_t* name, const std::wstring& text) {
        RegSetValueExW(scheme.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(nullptr, L"qpim: Asychronous Pluggable Protocol Handler");
    set(L"CLSID", kClsid);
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
        RegisterScheme();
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
