// The program's registration on the shared prefix, run as the program itself ("/RegServer", "/Clean",
// "/UnregServer"): every key and value of both tables read back with the program's path, the type
// library, the sound events and labels, start with Windows at the first registration only, what "Clean"
// keeps and "UnregServer" removes, and a program path holding a single quote. The user's product key
// and start-with-Windows value are kept aside and put back.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "VardenQuillpostClient.h"
#include "client/win32/imclient/client_registration.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_program_env.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace qpcltest;

// Holds the user's settings. The fixture copies this whole key aside, because "/UnregServer"
// deletes it.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kSounds[] = L"AppEvents\\Schemes\\Apps\\Varden Quillpost";
const GUID kLibrary = {0x4184F6AC, 0x5302, 0x11D6, {0x82, 0xF4, 0x00, 0xB0, 0xD0, 0x11, 0x98, 0x2F}};
constexpr LCID kLibraryLocale = 1033;  // the library's own locale
// The last part is the locale in hexadecimal: 409 is 4 * 256 + 9 = 1033, the same as
// kLibraryLocale.
constexpr wchar_t kLibraryKey[] = L"TypeLib\\{4184F6AC-5302-11D6-82F4-00B0D011982F}\\1.0\\409";
const GUID kClientClass = {0x4184F6BC, 0x5302, 0x11D6, {0x82, 0xF4, 0x00, 0xB0, 0xD0, 0x11, 0x98, 0x2F}};

// A value as text ("<missing>" when absent, "dword:N" for a number).
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    // One character less than the buffer is offered, so text stored without a terminator still
    // ends in a zero.
    DWORD type = 0, size = sizeof buffer - sizeof(wchar_t);
    // Expandable text comes back as it is stored, with its variables unreplaced. Any failure,
    // including a value too long for the buffer, reads as "<missing>". A null name reads the key's
    // default value.
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    if (type == REG_DWORD) return L"dword:" + std::to_wstring(*reinterpret_cast<DWORD*>(buffer));
    return buffer;
}
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    // A key that cannot be opened for any reason counts as absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}
void SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    // The size is in bytes and includes the terminator, at two bytes for each character. The key
    // is created if it is not there yet, which the test of the earlier automation class relies on.
    RegSetKeyValueW(root, path.c_str(), name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}
std::string Narrow(const std::wstring& text)
{
    // Cuts each character to one byte so that failures print as readable text. It suits the plain
    // ASCII texts compared here; other characters would not survive.
    return std::string(text.begin(), text.end());
}

// Every key of `table` holds its default text and values, "%MODULE%" being `program`.
void ExpectTableWritten(const std::vector<qpcom::RegistryKey>& table, const std::wstring& program)
{
    // The search resumes where the replacement was put in, so a program path must not contain the
    // marker itself, or the loop would not end. The 8 is the length of "%MODULE%".
    auto expand = [&](std::wstring text) {
        for (size_t at = text.find(L"%MODULE%"); at != std::wstring::npos; at = text.find(L"%MODULE%", at))
            text.replace(at, 8, program);
        return text;
    };
    for (const qpcom::RegistryKey& key : table) {
        SCOPED_TRACE(Narrow(key.path));
        EXPECT_TRUE(KeyExists(key.root, key.path));
        // A null default text means that the table sets none, so nothing is checked; an empty text
        // would be compared.
        if (key.defaultText != nullptr) {
            EXPECT_EQ(Narrow(Value(key.root, key.path, nullptr)), Narrow(expand(key.defaultText)));
        }
        for (const qpcom::RegistryValue& value : key.values) {
            // Numbers are put into the same "dword:N" form that Value returns, so a value stored
            // with the wrong type fails as well.
            const std::wstring expected =
                value.type == REG_DWORD ? L"dword:" + std::to_wstring(value.number) : expand(value.text);
            EXPECT_EQ(Narrow(Value(key.root, key.path, value.name.c_str())), Narrow(expected)) << Narrow(value.name);
        }
    }
}

// Each test starts from an unregistered program and leaves the user's own values as they were. The
// order is essential: save first, then unregister, because unregistering deletes what is being
// saved. TearDown goes the other way, unregistering first so that the copy lands in a key free of
// the test's values.
class RegistrationTest : public testing::Test {
  protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_NE(UseEnglishLibrary(), nullptr);
        // The user's settings and start-with-Windows value wait aside.
        RegDeleteTreeW(HKEY_CURRENT_USER, backup_.c_str());
        HKEY saved = nullptr;
        // Created even when there is no product key to copy, so the handle is valid on both paths.
        RegCreateKeyExW(HKEY_CURRENT_USER, backup_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &saved, nullptr);
        HKEY product = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &product) == ERROR_SUCCESS) {
            RegCopyTreeW(product, nullptr, saved);
            RegCloseKey(product);
            // Remembered so that TearDown does not create a product key for a user who had none.
            hadProduct_ = true;
        }
        RegCloseKey(saved);
        // May hold "<missing>", which TearDown takes as the sign to write nothing back.
        run_ = Value(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost");
        ASSERT_EQ(RunProgram(L"/UnregServer"), 0u);  // nothing of an earlier run left
    }
    void TearDown() override
    {
        RunProgram(L"/UnregServer");
        if (hadProduct_) {
            HKEY product = nullptr, saved = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &product, nullptr);
            RegOpenKeyExW(HKEY_CURRENT_USER, backup_.c_str(), 0, KEY_READ, &saved);
            RegCopyTreeW(saved, nullptr, product);
            RegCloseKey(saved);
            RegCloseKey(product);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, backup_.c_str());
        // Written after "/UnregServer", which would otherwise remove the value again.
        if (run_ != L"<missing>") SetText(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost", run_);
        CoUninitialize();
    }

    // The process id in the name keeps two test processes running at once from overwriting each
    // other's copy.
    const std::wstring backup_ = L"SOFTWARE\\QuillpostRegistrationTest" + std::to_wstring(GetCurrentProcessId());
    bool hadProduct_ = false;
    std::wstring run_;
};

// Takes one installation through its stages in order: first registration, second registration,
// "/Clean", registration again and "/UnregServer". Each stage builds on the registry left by the
// one before, including the values the test changes in between, so the blocks cannot be reordered
// or run alone.
TEST_F(RegistrationTest, RegisterWritesEveryKeyCleanKeepsTheUsersPartUnregServerRemovesIt)
{
    const std::wstring program = qpwintest::ExeFolder() + L"QPCL32.exe";
    const std::wstring folder = qpwintest::ExeFolder();
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProductKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Varden.QuillpostClient"));
    // An earlier automation class is removed by the registration.
    SetText(HKEY_CLASSES_ROOT, L"IMClient.IMClientApi\\CLSID", nullptr, L"{4184F6B9-5302-11D6-82F4-00B0D011982F}");
    ASSERT_EQ(RunProgram(L"/RegServer"), 0u);

    // Both tables come from the client's own code, so this proves that what they list was written,
    // not that what they list is right. The literal list below covers the second point.
    ExpectTableWritten(qpcl::ClientServerKeys(), program);
    ExpectTableWritten(qpcl::ClientDefaultKeys(), program);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"IMClient.IMClientApi"));
    // Spot checks of the tables against what the default-programs settings and COM read.
    struct Expected {
        HKEY root;
        const wchar_t* path;
        const wchar_t* name;
        std::wstring text;
    };
    const std::wstring clientKey = L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}";
    // Spelled out as literals, independent of the tables, so a wrong entry in a table is caught
    // here although ExpectTableWritten would accept it. A null name stands for the default value
    // of the key.
    const Expected expected[] = {
        {HKEY_CLASSES_ROOT, L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}\\LocalServer32", nullptr, program},
        {HKEY_CLASSES_ROOT, L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}", L"AppID",
         L"{4184F6AD-5302-11D6-82F4-00B0D011982F}"},
        {HKEY_CLASSES_ROOT, L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}\\InprocHandler32", nullptr, L"ole32.dll"},
        {HKEY_CLASSES_ROOT, L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}\\TypeLib", nullptr,
         L"{4184F6AC-5302-11D6-82F4-00B0D011982F}"},
        {HKEY_CLASSES_ROOT, L"CLSID\\{4184F6AD-5302-11D6-82F4-00B0D011982F}\\LocalServer", nullptr, program},
        {HKEY_CLASSES_ROOT, L"AppID\\QPCL32.EXE", L"AppID", L"{4184F6AD-5302-11D6-82F4-00B0D011982F}"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostClient\\CurVer", nullptr, L"Varden.QuillpostClient.1"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostClient.1\\CLSID", nullptr, L"{4184F6BC-5302-11D6-82F4-00B0D011982F}"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM", nullptr, L"Varden Quillpost"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM\\Varden Quillpost", L"DefaultIcon", program + L",0"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM\\Varden Quillpost\\InstallInfo", L"IconsVisible", L"dword:1"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM\\Varden Quillpost\\InstallInfo", L"HideIconsCommand",
         L"\"" + program + L"\" /RegServer"},
        {HKEY_LOCAL_MACHINE,
         L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{3C3171BC-1025-43d1-8D1D-61CF4B38A28F}", L"HotIcon",
         program + L",286"},
        {HKEY_CURRENT_USER, kSounds, nullptr, L"Varden Quillpost"},
        {HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Varden Quillpost\\QP_MessageIn", nullptr,
         qpcl::LoadResString(IDS_SOUND_MESSAGE_IN)},
        {HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Varden Quillpost\\QP_MessageIn\\.current", nullptr,
         folder + L"imrcv.wav"},
        {HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Varden Quillpost\\QP_FirstMessageIn\\.current", nullptr,
         folder + L"invite.wav"},
        {HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Varden Quillpost\\QP_ContactOnline\\.current", nullptr, L""},
        {HKEY_CURRENT_USER, L"AppEvents\\EventLabels\\QP_ContactOffline", nullptr,
         qpcl::LoadResString(IDS_SOUND_OFFLINE)},
        {HKEY_CURRENT_USER, L"AppEvents\\EventLabels\\QP_MessageOut", nullptr, qpcl::LoadResString(IDS_SOUND_MESSAGE_OUT)},
        {HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost", L"\"" + program + L"\""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(Narrow(std::wstring(e.path) + L" " + (e.name != nullptr ? e.name : L"(default)")));
        EXPECT_EQ(Narrow(Value(e.root, e.path, e.name)), Narrow(e.text));
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clientKey + L"\\Programmable"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kProductKey));

    // The registered type library is the program's: the class, the interface and its URLCommand.
    {
        qpcom::ComPtr<ITypeLib> library;
        ASSERT_EQ(LoadRegTypeLib(kLibrary, 1, 0, kLibraryLocale, library.Out()), S_OK);
        qpcom::ComPtr<ITypeInfo> coclass, client;
        EXPECT_EQ(library->GetTypeInfoOfGuid(kClientClass, coclass.Out()), S_OK);
        ASSERT_EQ(library->GetTypeInfoOfGuid(__uuidof(IQPClient), client.Out()), S_OK);
        OLECHAR name[] = L"URLCommand";
        LPOLESTR names[] = {name};
        MEMBERID id = 0;
        EXPECT_EQ(client->GetIDsOfNames(names, 1, &id), S_OK);
        // Automation callers may hold this number instead of the name, so it must not change when
        // methods are added.
        EXPECT_EQ(id, 49);
        // Every method of the interface carries its one-line help string.
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(client->GetTypeAttr(&attributes), S_OK);
        // Copied out before ReleaseTypeAttr, which gives back the memory it is read from.
        const WORD functions = attributes->cFuncs;
        client->ReleaseTypeAttr(attributes);
        // The first 7 functions are the inherited ones, three of IUnknown and four of IDispatch;
        // the other 62 are the interface's own. The loop below therefore runs from index 7 to 68.
        EXPECT_EQ(functions, 7 + 62);
        for (UINT k = 7; k < functions; ++k) {
            FUNCDESC* function = nullptr;
            ASSERT_EQ(client->GetFuncDesc(k, &function), S_OK);
            qpcom::Bstr methodName, help;
            EXPECT_EQ(client->GetDocumentation(function->memid, methodName.Out(), help.Out(), nullptr, nullptr), S_OK);
            EXPECT_FALSE(help.Empty()) << Narrow(methodName.Text());
            // Each description obtained from GetFuncDesc has to be given back to the same type
            // information.
            client->ReleaseFuncDesc(function);
        }
        BSTR path = nullptr;
        EXPECT_EQ(QueryPathOfRegTypeLib(kLibrary, 1, 0, kLibraryLocale, &path), S_OK);
        // Compared without case, since Windows paths do not distinguish it.
        EXPECT_EQ(lstrcmpiW(path, program.c_str()), 0);
        SysFreeString(path);
        // The folder is stored without its closing backslash, so the last character of ExeFolder
        // is cut off before the comparison.
        EXPECT_EQ(Narrow(Value(HKEY_CLASSES_ROOT, L"TypeLib\\{4184F6AC-5302-11D6-82F4-00B0D011982F}\\1.0\\HELPDIR", nullptr)),
                  Narrow(folder.substr(0, folder.size() - 1)));
    }

    // A second registration keeps the user's sound and does not turn start with Windows on again.
    const std::wstring mine = L"C:\\mine.wav";
    SetText(HKEY_CURRENT_USER, std::wstring(kSounds) + L"\\QP_MessageIn\\.current", nullptr, mine);
    // Stands for a user who has turned start with Windows off. The next registration must leave
    // the value missing, although the first one wrote it.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost");
    // Gives the product key a value of the user's, which "/Clean" is expected to keep further
    // down.
    SetText(HKEY_CURRENT_USER, kProductKey, L"Sort", L"1");
    ASSERT_EQ(RunProgram(L"/RegServer"), 0u);
    EXPECT_EQ(Narrow(Value(HKEY_CURRENT_USER, std::wstring(kSounds) + L"\\QP_MessageIn\\.current", nullptr)), Narrow(mine));
    EXPECT_EQ(Narrow(Value(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost")), "<missing>");

    // "Clean": the server's keys and type library go; the default client stays named, the user's part stays.
    ASSERT_EQ(RunProgram(L"/Clean"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clientKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Varden.QuillpostClient"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\QPCL32.EXE"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM\\Varden Quillpost"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE,
                           L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{3C3171BC-1025-43d1-8D1D-61CF4B38A28F}"));
    // The name of the default client remains even though the key it refers to has just been
    // checked as gone.
    EXPECT_EQ(Narrow(Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Clients\\IM", nullptr)), "Varden Quillpost");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kLibraryKey));
    EXPECT_EQ(Narrow(Value(HKEY_CURRENT_USER, kProductKey, L"Sort")), "1");
    EXPECT_EQ(Narrow(Value(HKEY_CURRENT_USER, std::wstring(kSounds) + L"\\QP_MessageIn\\.current", nullptr)), Narrow(mine));

    // "UnregServer": the sounds, their labels and the settings go, and start with Windows is off.
    ASSERT_EQ(RunProgram(L"/RegServer"), 0u);
    // Put back by hand, because a repeated registration does not write it. Without this line the
    // last check would find the value missing whatever "/UnregServer" did.
    SetText(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost", L"\"" + program + L"\"");
    ASSERT_EQ(RunProgram(L"/UnregServer"), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSounds));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"AppEvents\\EventLabels\\QP_MessageIn"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kProductKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clientKey));
    EXPECT_EQ(Narrow(Value(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost")), "<missing>");
}

// Runs a copy of the program from a folder with a single quote and spaces in its name. The path
// has to arrive in the registry unchanged, with the quote neither doubled nor dropped, in both
// tables and in the sound file paths built from the folder.
TEST_F(RegistrationTest, AProgramPathWithASingleQuoteIsRegisteredAsItIs)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its answer with a backslash, so the folder name can follow directly. The
    // process id keeps runs apart.
    const std::wstring folder = std::wstring(temp) + L"O'Brien's client " + std::to_wstring(GetCurrentProcessId()) + L"\\";
    // A folder left over from an interrupted run is accepted, and the copies below overwrite the
    // files in it.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring program = folder + L"QPCL32.exe";
    ASSERT_TRUE(CopyFileW((qpwintest::ExeFolder() + L"QPCL32.exe").c_str(), program.c_str(), FALSE));
    // The program with the libraries it loads from its own folder.
    for (const wchar_t* library : {L"QPCLEN.DLL", L"qpcd32.dll"})
        ASSERT_TRUE(CopyFileW((qpwintest::ExeFolder() + library).c_str(), (folder + library).c_str(), FALSE)) << Narrow(library);

    // The copy registers itself, so the path written is the one it was started from and not that
    // of the build folder.
    ASSERT_EQ(RunProgram(L"/RegServer", program), 0u);
    ExpectTableWritten(qpcl::ClientServerKeys(), program);
    ExpectTableWritten(qpcl::ClientDefaultKeys(), program);
    EXPECT_EQ(Narrow(Value(HKEY_CLASSES_ROOT, L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}\\LocalServer32", nullptr)),
              Narrow(program));
    // The sound files are expected beside the copy, which shows that their folder comes from the
    // program's path as well. The file itself need not exist there, since just the registry text
    // is compared.
    EXPECT_EQ(Narrow(Value(HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Varden Quillpost\\QP_MessageOut\\.current",
                           nullptr)),
              Narrow(folder + L"imsend.wav"));
    // Unregistered through the same copy, and before its files are deleted, because the program
    // has to be there to run.
    ASSERT_EQ(RunProgram(L"/UnregServer", program), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}"));
    DeleteFileW(program.c_str());
    for (const wchar_t* library : {L"QPCLEN.DLL", L"qpcd32.dll"}) DeleteFileW((folder + library).c_str());
    // Succeeds only on an empty folder, so the program and both libraries are deleted first.
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
