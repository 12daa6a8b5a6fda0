// The client program's registration.
#include "client/win32/imclient/client_registration.h"

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

using qpcom::KeyRule;
using qpcom::RegistryKey;
using qpcom::RegistryValue;

// Serves twice: as the AppID and, in ClientServerKeys, as the CLSID of a second server entry
// beside kClientClsid.
constexpr wchar_t kAppId[] = L"{4184F6AD-5302-11D6-82F4-00B0D011982F}";
constexpr wchar_t kClientClsid[] = L"{4184F6BC-5302-11D6-82F4-00B0D011982F}";
constexpr wchar_t kTypeLib[] = L"{4184F6AC-5302-11D6-82F4-00B0D011982F}";
constexpr wchar_t kServerName[] = L"Varden Quillpost Client";
constexpr wchar_t kClientName[] = L"Varden Quillpost";
constexpr wchar_t kSoundApps[] = L"AppEvents\\Schemes\\Apps";
// Must spell the path that RegisterClientServer reaches in two steps, because
// UnregisterClientServer deletes the branch by this one string.
constexpr wchar_t kSoundApp[] = L"AppEvents\\Schemes\\Apps\\Varden Quillpost";
constexpr wchar_t kEventLabels[] = L"AppEvents\\EventLabels";

// One row feeds the event's sound key, its label key and the removal of that label. Renaming an
// event therefore leaves the old label key behind on machines already registered.
struct SoundEvent {
    const wchar_t* name;
    UINT label;
    const wchar_t* soundFile;
};
constexpr SoundEvent kSoundEvents[] = {
    {L"QP_ContactOnline", IDS_SOUND_ONLINE, nullptr},
    {L"QP_ContactOffline", IDS_SOUND_OFFLINE, nullptr},
    {L"QP_FirstMessageIn", IDS_SOUND_FIRST_MESSAGE, L"invite.wav"},
    {L"QP_MessageIn", IDS_SOUND_MESSAGE_IN, L"imrcv.wav"},
    {L"QP_MessageOut", IDS_SOUND_MESSAGE_OUT, L"imsend.wav"},
};

void SetDefaultText(CRegistryKey& key, const std::wstring& text)
{
    // A null name addresses the key's default value. The size is in bytes and takes in the
    // terminator, so a text of 4 characters is stored as (4 + 1) * 2 = 10 bytes.
    key.SetValue(nullptr, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Writes each key of `table` on its own, so that one that cannot be written leaves the others.
void ApplyEachKey(const std::vector<RegistryKey>& table, const std::wstring& program)
{
    for (const RegistryKey& key : table) qpcom::ApplyRegistryScript({key}, program);
}

}  // namespace

// Rows run from parent to subkey, since ApplyEachKey writes them in table order. Branches shared
// with other programs carry kNoRemove, which matters because UnregisterClientClasses hands this
// same table to the removal.
std::vector<RegistryKey> ClientDefaultKeys()
{
    const std::wstring client = L"SOFTWARE\\Clients\\IM\\Varden Quillpost";
    const std::wstring button =
        L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{3C3171BC-1025-43d1-8D1D-61CF4B38A28F}";
    const std::wstring reinstall = L"\"%MODULE%\" /RegServer";
    return {
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM", kClientName, KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, client, kClientName, KeyRule::kForceRemove, {{L"DefaultIcon", L"%MODULE%,0"}}},
        {HKEY_LOCAL_MACHINE,
         client + L"\\InstallInfo",
         nullptr,
         KeyRule::kForceRemove,
         {RegistryValue::Dword(L"IconsVisible", 1),
          {L"ReinstallCommand", reinstall},
          {L"HideIconsCommand", reinstall},
          {L"ShowIconsCommand", reinstall}}},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_LOCAL_MACHINE,
         button,
         nullptr,
         KeyRule::kForceRemove,
         {{L"ButtonText", kClientName},
          {L"clsid", L"{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}"},
          {L"Default Visible", L"YES"},
          {L"Exec", L"%MODULE%"},
          {L"HotIcon", L"%MODULE%,286"},
          {L"Icon", L"%MODULE%,565"},
          {L"MenuText", kClientName}}},
    };
}

std::vector<RegistryKey> ClientServerKeys()
{
    const std::wstring appId = std::wstring(L"AppID\\") + kAppId;
    const std::wstring server = std::wstring(L"CLSID\\") + kAppId;
    const std::wstring client = std::wstring(L"CLSID\\") + kClientClsid;
    const std::wstring progId = L"Varden.QuillpostClient";
    // The ProgID and CurVer rows spell this name out again as Varden.QuillpostClient.1. A new
    // version number has to change there as well, or the class would point to a ProgID without a
    // key.
    const std::wstring versioned = progId + L".1";
    return {
        {HKEY_CLASSES_ROOT, L"AppID", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_CLASSES_ROOT, appId, kServerName, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, L"AppID\\QPCL32.EXE", kServerName, KeyRule::kNormal, {{L"AppID", kAppId}}},
        {HKEY_CLASSES_ROOT, L"CLSID", nullptr, KeyRule::kNoRemove, {}},
        {HKEY_CLASSES_ROOT, server, kServerName, KeyRule::kForceRemove, {{L"AppID", kAppId}}},
        {HKEY_CLASSES_ROOT, server + L"\\LocalServer", L"%MODULE%", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, server + L"\\LocalServer32", L"%MODULE%", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client, kServerName, KeyRule::kForceRemove, {{L"AppID", kAppId}}},
        {HKEY_CLASSES_ROOT, client + L"\\ProgID", L"Varden.QuillpostClient.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client + L"\\VersionIndependentProgID", L"Varden.QuillpostClient", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client + L"\\Programmable", nullptr, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client + L"\\LocalServer", L"%MODULE%", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client + L"\\LocalServer32", L"%MODULE%", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client + L"\\InprocHandler32", L"ole32.dll", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, client + L"\\TypeLib", kTypeLib, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, progId, kServerName, KeyRule::kForceRemove, {}},
        {HKEY_CLASSES_ROOT, progId + L"\\CLSID", kClientClsid, KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, progId + L"\\CurVer", L"Varden.QuillpostClient.1", KeyRule::kNormal, {}},
        {HKEY_CLASSES_ROOT, versioned, kServerName, KeyRule::kForceRemove, {}},
        {HKEY_CLASSES_ROOT, versioned + L"\\CLSID", kClientClsid, KeyRule::kNormal, {}},
    };
}

void RemoveLegacyAutomationClass()
{
    // RegDeleteTreeW takes each key with everything below it. Its result is dropped, so a key that
    // is absent does not keep the next from being tried.
    for (const wchar_t* key :
         {L"CLSID\\{4184F6B9-5302-11D6-82F4-00B0D011982F}", L"IMClient.IMClientApi.1", L"IMClient.IMClientApi"})
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
}

void AddSoundEvent(HKEY parent, const wchar_t* event, UINT labelId, const wchar_t* soundFile)
{
    CRegistryKey key(nullptr, nullptr);
    if (!key.Create(parent, event)) return;
    SetDefaultText(key, LoadResString(labelId));
    // Opens without creating, purely as a test. An existing .current counts even when its text is
    // empty, so a user who chose silence for the event keeps it through later registrations.
    if (CRegistryKey(key.Handle(), L".current").Handle() != nullptr) return;
    CRegistryKey current(nullptr, nullptr);
    if (!current.Create(key.Handle(), L".current")) return;
    // An empty text is written rather than nothing: QP_MessageIn gets the path of imrcv.wav, while
    // QP_ContactOnline has a null file and gets an empty default value.
    SetDefaultText(current, soundFile != nullptr && soundFile[0] != 0 ? MakeModulePath(soundFile) : L"");
}

void AddEventLabel(HKEY parent, const wchar_t* event, UINT labelId)
{
    CRegistryKey key(nullptr, nullptr);
    if (key.Create(parent, event)) SetDefaultText(key, LoadResString(labelId));
}

void RegisterClientServer()
{
    const std::wstring program = ProgramPath();
    RemoveLegacyAutomationClass();
    ApplyEachKey(ClientDefaultKeys(), program);
    ApplyEachKey(ClientServerKeys(), program);
    const std::wstring folder = GetFolderOfPath(program);
    qpcom::RegisterModuleTypeLib(program, folder.c_str());

    CRegistryKey apps(nullptr, nullptr);
    // The second Create has no parent and goes on from the key that apps already holds, so apps
    // ends on the path in kSoundApp and the event keys land below it.
    if (apps.Create(HKEY_CURRENT_USER, kSoundApps) && apps.Create(nullptr, L"Varden Quillpost")) {
        SetDefaultText(apps, GetProductName());
        for (const SoundEvent& event : kSoundEvents)
            AddSoundEvent(apps.Handle(), event.name, event.label, event.soundFile);
    }
    CRegistryKey labels(nullptr, nullptr);
    if (labels.Create(HKEY_CURRENT_USER, kEventLabels))
        for (const SoundEvent& event : kSoundEvents) AddEventLabel(labels.Handle(), event.name, event.label);

    CRegistryKey varden(nullptr, nullptr);
    // The absence of the product key marks a first registration, so the test must come before the
    // Create that makes the key. On a repeat the block is skipped, and a user who turned the start
    // with Windows off keeps it off. A write to the product key placed ahead of this test would
    // make a first registration look like a repeat.
    if (varden.Create(HKEY_CURRENT_USER, L"SOFTWARE\\Varden") &&
        CRegistryKey(varden.Handle(), L"Quillpost").Handle() == nullptr && varden.Create(nullptr, L"Quillpost"))
        CClientSettings::Global().SetStartWithWindows(true);
}

void UnregisterClientClasses()
{
    const std::wstring program = ProgramPath();
    qpcom::RemoveRegistryScript(ClientDefaultKeys());
    qpcom::UnregisterServer(ClientServerKeys(), program);
}

void UnregisterClientServer()
{
    UnregisterClientClasses();
    // Takes the whole branch, including the .current sounds that AddSoundEvent is careful to keep.
    RegDeleteTreeW(HKEY_CURRENT_USER, kSoundApp);
    {
        // Opened, not created, so a missing EventLabels branch stays missing. That branch is
        // shared with other programs, hence the removal by event name instead of deleting the
        // branch.
        CRegistryKey labels(HKEY_CURRENT_USER, kEventLabels);
        if (labels.Handle() != nullptr)
            for (const SoundEvent& event : kSoundEvents) RegDeleteTreeW(labels.Handle(), event.name);
    }
    // With this key gone, the next RegisterClientServer counts as a first registration again and
    // turns the start with Windows on.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    // The Run entry lies outside the product key, so deleting that key does not remove it.
    CClientSettings::Global().SetStartWithWindows(false);
}

}  // namespace qpcl
