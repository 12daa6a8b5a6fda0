// QPCA32.dll's entry points: the class object of the session, unloading, and self-registration from
// the module's table below (the class's keys and the providers' key) together with the embedded type
// library.
#include <windows.h>

#include "client/win32/IMSession/session.h"
#include "platform/com/inproc_module.h"

namespace {

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_QPSession, &qpcom::CreateInstance<qpca::Session>},
};

// The session library's own key under the machine's software, kept on unregistration.
std::vector<qpcom::RegistryKey> SessionKeys()
{
    using qpcom::KeyRule;
    return {
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varden\\QPIMAPI", L"Varden Quillpost Providers", KeyRule::kNoRemove, {}},
    };
}

const qpcom::InprocModule kModule = {
    .classes = kClasses,
    .names = {L"{98CADB43-66FC-11D4-80F6-00C04F255980}", L"{98CADB32-66FC-11D4-80F6-00C04F255980}",
              L"Varden Quillpost API", L"Varden.QuillpostAPI", L"Varden.QuillpostAPI.1"},
    .notInsertable = true,
    .ownKeys = &SessionKeys,
};

}  // namespace

QPCOM_INPROC_MODULE_EXPORTS(kModule)
