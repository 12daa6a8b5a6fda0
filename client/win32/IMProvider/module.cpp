// QPCP32.dll's entry points: the class object of the provider, unloading, and self-registration from
// the module's table below (the class's keys and the providers' list) together with the embedded type
// library.
#include <windows.h>

#include "client/win32/IMProvider/provider.h"
#include "platform/com/inproc_module.h"

namespace {

constexpr wchar_t kClsid[] = L"{2E71842B-AAC2-41B5-9188-28ECB5847FD7}";

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_VardenQuillpostProvider, &qpcom::CreateInstance<qpcp::ComProvider>},
};

// The provider's entry in the list of providers that the session library reads.
std::vector<qpcom::RegistryKey> ProviderKeys()
{
    using qpcom::KeyRule;
    const std::wstring providersKey = L"SOFTWARE\\Varden\\Quillpost";
    return {
        {HKEY_LOCAL_MACHINE, providersKey, L"Varden Quillpost Providers", KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, providersKey + L"\\" + kClsid, L"Varden Quillpost", KeyRule::kForceRemove,
         {{L"Type", L"IM"}}},
    };
}

const qpcom::InprocModule kModule = {
    .classes = kClasses,
    .names = {kClsid, L"{2E718429-AAC2-41B5-9188-28ECB5847FD7}", L"Varden Quillpost Provider",
              L"Varden.QuillpostProvider", L"Varden.QuillpostProvider.1"},
    .notInsertable = true,
    .ownKeys = &ProviderKeys,
};

}  // namespace

QPCOM_INPROC_MODULE_EXPORTS(kModule)
