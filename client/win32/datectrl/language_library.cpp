// Finding and loading the date controls' language resource library, and its name tables.
#include "client/win32/datectrl/language_library.h"

#include "client/win32/datectrl/language_codes.h"

#include <cwctype>

namespace qpcd {

namespace {

// Finds one language library in this module's own folder, loads it for its resources and serves
// strings and name tables from it. The accessors go through EnsureLanguage, which searches once
// per process and keeps the outcome in the shared ProcessState, even when nothing was found. The
// month and weekday tables are filled together on first use and can be dropped and reloaded
// without repeating the search.
bool IsLetterCode(const std::wstring& code)
{
    if (code.empty() || code.size() > 2) return false;
    for (wchar_t c : code)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) return false;
    return true;
}

std::string Narrow(const std::wstring& ascii)
{
    return std::string(ascii.begin(), ascii.end());
}

// Loads a library of our folder for its resources only: nothing of it is executed.
HMODULE LoadAsResources(const std::wstring& path)
{
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// Folder of this library (of the module that holds this code), with a trailing backslash.
std::wstring OwnFolder()
{
    HMODULE self = nullptr;
    // The address of this function identifies the module that contains it, which may be a DLL
    // rather than the program. The reference count is left alone, so the handle needs no release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"";
        // A truncated path returns the full buffer size, so only a smaller count proves that the
        // path is complete; otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

void ShowNoLibraryBox()
{
    const std::wstring text = std::wstring(L"Unable to locate any interface language DLL. ") + L"Looking for: " +
                              L"qpcd??.dll" + L", where ?? is the two letter abbreviation " +
                              L"language ID (i.e. \"US\" = U.S. English Interface)";
    MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK);
}

struct ProcessState {
    bool searched = false;
    LanguageLibrary library;
    bool tablesLoaded = false;
    std::array<std::wstring, 12> months;
    std::array<std::wstring, 7> weekdays;
};

ProcessState& State()
{
    static ProcessState state;
    return state;
}

void EnsureLanguage()
{
    ProcessState& s = State();
    if (s.searched) return;
    s.searched = true;  // a failed search shows its box once and is remembered
    if (auto found = FindLanguageLibrary(OwnFolder(), ConfiguredLanguageCode(), GetUserDefaultLangID())) {
        s.library = *found;
        return;
    }
    ShowNoLibraryBox();
    // Without a library the module stays null and LanguageString returns empty text, but callers
    // still get the user's own language identifier.
    s.library.langId = LANGIDFROMLCID(GetUserDefaultLCID());
}

}  // namespace

std::optional<LanguageLibrary> FindLanguageLibrary(const std::wstring& folder,
                                                   const std::optional<std::string>& configuredCode,
                                                   LANGID userLang)
{
    if (folder.empty()) return std::nullopt;
    if (configuredCode) {
        if (HMODULE m = LoadAsResources(folder + LanguageLibraryName(*configuredCode)))
            return LanguageLibrary{m, LanguageForCode(*configuredCode)};
    }
    // The user's identifier is kept instead of the table's, so the regional variant survives:
    // 0x0C0C loads the "FR" library and stays 0x0C0C.
    if (HMODULE m = LoadAsResources(folder + LanguageLibraryName(CodeForLanguage(userLang))))
        return LanguageLibrary{m, userLang};

    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"qpcd??.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<LanguageLibrary> result;
    do {
        const std::wstring name = found.cFileName;
        // "qpcdXY.dll": only letter codes name language libraries (this library's own file does not).
        if (name.size() != 10) continue;
        // With exactly ten characters the code sits at positions 4 and 5: "qpcdFR.dll" gives "FR".
        const std::wstring code = name.substr(4, 2);
        if (!IsLetterCode(code)) continue;
        if (HMODULE m = LoadAsResources(folder + name)) {
            result = LanguageLibrary{m, LanguageForCode(Narrow(code))};
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return result;
}

std::optional<std::string> ConfiguredLanguageCode()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Varden\\Quillpost", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> code;
    // The first value that can be read as a string ends the loop, even if its text is then
    // rejected; "Language" is consulted only when "CurrentLanguage" is missing, too long or of
    // another type.
    for (const wchar_t* value : {L"CurrentLanguage", L"Language"}) {
        // Room for three characters and a terminator. "FRA" is read and then refused for its
        // length, while a longer string makes the query fail and counts as absent.
        wchar_t buffer[4] = {};
        DWORD type = 0, size = sizeof(buffer);
        if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        // Registry strings may be stored without a terminator, so one is forced before the buffer
        // is read as text.
        buffer[3] = L'\0';
        const std::wstring text(buffer);
        // The code becomes part of a file name: only letters are taken.
        if (IsLetterCode(text)) code = Narrow(text);
        break;
    }
    RegCloseKey(key);
    return code;
}

HMODULE LanguageModule()
{
    EnsureLanguage();
    return State().library.module;
}

LANGID LanguageId()
{
    EnsureLanguage();
    return State().library.langId;
}

std::wstring LanguageString(UINT id)
{
    HMODULE module = LanguageModule();
    if (!module) return L"";
    wchar_t buffer[256] = {};
    // Text beyond 255 characters is cut off, and a missing string gives 0 and therefore an empty
    // result.
    const int n = LoadStringW(module, id, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

const std::array<std::wstring, 12>& MonthNames()
{
    ProcessState& s = State();
    if (!s.tablesLoaded) {
        for (UINT k = 0; k < 12; ++k) s.months[k] = LanguageString(kStrFirstMonth + k);
        for (UINT k = 0; k < 7; ++k) s.weekdays[k] = LanguageString(kStrFirstWeekday + k);
        s.tablesLoaded = true;
    }
    return s.months;
}

const std::array<std::wstring, 7>& WeekdayNames()
{
    // Called for its side effect: it fills both tables.
    MonthNames();
    return State().weekdays;
}

void ReleaseNameTables()
{
    // The arrays are emptied in place, so references handed out earlier stay valid but show empty
    // names until the next request. The library itself stays loaded.
    ProcessState& s = State();
    s.months = {};
    s.weekdays = {};
    s.tablesLoaded = false;
}

}  // namespace qpcd
