// QPCG32.dll's entry points: the class object of the protocol handler, unloading, and self-registration:
// the "qpim" scheme under PROTOCOLS\Handler (left in place on unregistration), then the class's keys of
// the module's table below and the embedded type library.
#include <windows.h>

#include "QPProtocol.h"
#include "client/win32/IMProtocol/protocol_handler.h"
#include "platform/com/inproc_module.h"
#include "platform/com/registry_key.h"

namespace {

constexpr wchar_t kClsid[] = L"{3D206AE2-3039-413B-B748-3ACC562EC22A}";

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_ProtocolHandler, &qpcom::CreateInstance<qpcg::ProtocolHandler>},
};

// The scheme's key, written only when PROTOCOLS\Handler exists.
void RegisterScheme()
{
    qpcom::RegistryKeyHandle handlers;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler", 0, KEY_CREATE_SUB_KEY, handlers.Out()) !=
        ERROR_SUCCESS)
        return;
    qpcom::RegistryKeyHandle scheme;
    if (RegCreateKeyExW(handlers.Get(), L"qpim", 0, nullptr, 0, KEY_SET_VALUE, nullptr, scheme.Out(),
                        nullptr) != ERROR_SUCCESS)
        return;
    const auto set = [&](const wchar_t* name, const std::wstring& text) {
        RegSetValueExW(scheme.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(nullptr, L"qpim: Asychronous Pluggable Protocol Handler");
    set(L"CLSID", kClsid);
}

const qpcom::InprocModule kModule = {
    .classes = kClasses,
    .names = {kClsid, L"{15FB0FB0-4E00-463F-A3A1-A2B90CCE8EB4}", L"Varden Quillpost URL Protocol",
              L"Varden.QuillpostURLProtocol", L"Varden.QuillpostURLProtocol.1"},
    .beforeRegister = &RegisterScheme,
};

}  // namespace

QPCOM_INPROC_MODULE_EXPORTS(kModule)
