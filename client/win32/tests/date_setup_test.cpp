// Set-up of the date controls library under Wine: class registration and the language library search.
#include "client/win32/datectrl/language_library.h"
#include "client/win32/datectrl/qpcd32.h"
#include "client/win32/tests/registration_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qpcd {
namespace {

using qpwintest::ExeFolder;

// A fresh folder with copies of the English library under the given names; removed at the end.
class LanguageFolder {
public:
    explicit LanguageFolder(const std::vector<std::wstring>& names)
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"qpcdlang" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                  std::to_wstring(GetTickCount64()) + L"\\";
        CreateDirectoryW(folder_.c_str(), nullptr);
        for (const auto& name : names) {
            // Whatever its name, a language file here is a copy of the English library. The
            // strings are therefore English in each case, and only the identifier returned by the
            // search, taken from the file name, tells which file was chosen.
            const std::wstring source = ExeFolder() + (name == L"qpcd32.dll" ? L"qpcd32.dll" : L"qpcdEN.dll");
            EXPECT_TRUE(CopyFileW(source.c_str(), (folder_ + name).c_str(), FALSE));
            files_.push_back(folder_ + name);
        }
    }
    // The order matters: a DLL that is still loaded cannot be deleted, and RemoveDirectoryW
    // removes only an empty folder.
    ~LanguageFolder()
    {
        for (HMODULE m : loaded_) FreeLibrary(m);
        for (const auto& f : files_) DeleteFileW(f.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    const std::wstring& path() const { return folder_; }
    // Takes over the caller's reference to the module; the destructor releases it.
    void Keep(HMODULE m) { loaded_.push_back(m); }

private:
    std::wstring folder_;
    std::vector<std::wstring> files_;
    std::vector<HMODULE> loaded_;
};

// LoadStringW returns 0 for a string that is not there, which gives an empty result.
std::wstring StringOf(HMODULE m, UINT id)
{
    wchar_t buffer[256] = {};
    const int n = LoadStringW(m, id, buffer, 256);
    return std::wstring(buffer, n > 0 ? n : 0);
}

TEST(DateCtrlSetup, LanguageSearchOrder)
{
    struct Case {
        std::vector<std::wstring> files;
        std::optional<std::string> configured;
        LANGID user;
        bool found;
        LANGID expected;
    };
    // Each row takes the search one step further. In the third, no file fits "XX", so the user's
    // 0x0416 leads to BR. In the fourth, 0x0816 has no code at all, so the search falls back to
    // what the folder holds and reports 0x0407 for DE.
    const Case cases[] = {
        {{L"qpcdFR.dll"}, "FR", 0x0409, true, 0x040C},                  // configured code
        {{L"qpcdEN.dll"}, "EN", 0x0407, true, 0},                       // EN has no identifier
        {{L"qpcdBR.dll"}, "XX", 0x0416, true, 0x0416},                  // user's language next
        {{L"qpcdDE.dll"}, std::nullopt, 0x0816, true, 0x0407},          // Portugal: any library of the folder
        {{L"qpcd32.dll"}, std::nullopt, 0x0816, false, 0},              // our own file is no language
        {{}, "FR", 0x040C, false, 0},                                   // nothing there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "user " << c.user << " configured " << c.configured.value_or("-"));
        LanguageFolder folder(c.files);
        const auto library = FindLanguageLibrary(folder.path(), c.configured, c.user);
        ASSERT_EQ(library.has_value(), c.found);
        if (!library) continue;
        // Handed over before the checks, so the file can be deleted even when they fail.
        folder.Keep(library->module);
        EXPECT_EQ(library->langId, c.expected);
        EXPECT_EQ(StringOf(library->module, kStrFirstMonth), L"January");
    }
}

TEST(DateCtrlSetup, ConfiguredCodeFromRegistry)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Varden\\Quillpost", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Null deletes the value, so each case sets up both values completely and inherits nothing
    // from the one before. Deleting a value that is not there fails, which is why the result is
    // ignored.
    auto set = [&](const wchar_t* name, const wchar_t* value) {
        if (!value) {
            RegDeleteValueW(key, name);
            return;
        }
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    };
    struct Case { const wchar_t* current; const wchar_t* language; std::optional<std::string> code; };
    const Case cases[] = {
        {L"FR", L"DE", "FR"},
        {nullptr, L"DE", "DE"},
        {L"FRXX", L"DE", "DE"},            // too long for a code: not read
        {L"..\\", nullptr, std::nullopt},  // would leave the folder: refused
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        set(L"CurrentLanguage", c.current);
        set(L"Language", c.language);
        EXPECT_EQ(ConfiguredLanguageCode(), c.code);
    }
    set(L"CurrentLanguage", nullptr);
    set(L"Language", nullptr);
    RegCloseKey(key);
}

TEST(DateCtrlSetup, NameTablesComeFromTheLanguageLibrary)
{
    // With both values gone no configured code can steer the search, and the library is found by
    // the user's language or the folder alone.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Varden\\Quillpost", L"CurrentLanguage");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Varden\\Quillpost", L"Language");
    ASSERT_NE(LanguageModule(), nullptr);  // qpcdEN.dll beside us, by the user's language or the folder
    // The tables count from 0, so index 7 is the eighth month; the week starts with Sunday.
    EXPECT_EQ(MonthNames()[7], L"August");
    EXPECT_EQ(WeekdayNames()[0], L"Sun");
    EXPECT_EQ(LanguageString(kStrFontFace), L"Tahoma");
    EXPECT_NE(LoadImageW(LanguageModule(), MAKEINTRESOURCEW(kBmpToday), IMAGE_BITMAP, 0, 0, 0), nullptr);
    // After the release the next call has to load the names again, which the December check
    // proves.
    ReleaseNameTables();
    EXPECT_EQ(MonthNames()[11], L"December");
}

// Serves as a marker by its address: if the class still has this procedure after the set-up, it
// was not replaced.
LRESULT CALLBACK MarkerProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(w, m, wp, lp);
}

// Null means that no such class is registered, which the test below tells apart from a class with
// a different procedure.
WNDPROC ClassProc(const wchar_t* name)
{
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), name, &info)) return nullptr;
    return info.lpfnWndProc;
}

TEST(DateCtrlSetup, ClassesAreRegisteredOnce)
{
    // A class already there is left as it is.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MarkerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HBMonthGrid";
    // Must succeed for the test to mean anything, so nothing in the process may have registered
    // HBMonthGrid before this point.
    ASSERT_NE(RegisterClassExW(&wc), 0);

    InitHBDateCtrls(GetModuleHandleW(nullptr));
    const WNDPROC picker = ClassProc(L"HBDatePicker");
    const WNDPROC month = ClassProc(L"HBSmallMonth");
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(ClassProc(L"HBMonthGrid"), &MarkerProc);

    // A second set-up must change nothing: both classes keep the procedures noted after the first.
    InitHBDateCtrls(GetModuleHandleW(nullptr));
    EXPECT_EQ(ClassProc(L"HBDatePicker"), picker);
    EXPECT_EQ(ClassProc(L"HBSmallMonth"), month);

    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"HBSmallMonth", &info));
    EXPECT_EQ(info.style, static_cast<UINT>(CS_GLOBALCLASS | CS_DBLCLKS));
    // Room for one pointer in each window: 4 bytes in a 32-bit build, 8 in a 64-bit one. Without
    // CS_DBLCLKS the window would get no double-click messages.
    EXPECT_EQ(info.cbWndExtra, static_cast<int>(sizeof(void*)));
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"HBDatePicker", &info));
    // The two redraw styles make a change of width or height repaint the whole field, not just the
    // part newly uncovered.
    EXPECT_EQ(info.style, static_cast<UINT>(CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW));
    EXPECT_NE(info.hCursor, nullptr);
}

}  // namespace
}  // namespace qpcd
