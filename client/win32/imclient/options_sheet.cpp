// The options sheet's frame, its snapshot and the protocol every page follows.
#include "client/win32/imclient/options_sheet.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cerrno>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/privacy_lists.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// The sound events' accessors, in event order.
struct SoundAccessors {
    // Called as (s.*pointer)() on the settings object. The fallback supplies the file to show when
    // get returns an empty string.
    std::wstring (CClientSettings::*get)();
    std::wstring (CClientSettings::*fallback)();
};
// The row number is also the index into OptionsSnapshot::sound. LoadSnapshot walks both with one
// counter, so a row moved here would load its file into another event.
const SoundAccessors kSounds[kSoundEventCount] = {
    {&CClientSettings::GetPresenceOpenSound, &CClientSettings::GetDefaultPresenceOpenSound},
    {&CClientSettings::GetPresenceCloseSound, &CClientSettings::GetDefaultPresenceCloseSound},
    {&CClientSettings::GetFirstMessageInSound, &CClientSettings::GetDefaultFirstMessageInSound},
    {&CClientSettings::GetMessageInSound, &CClientSettings::GetDefaultMessageInSound},
    {&CClientSettings::GetMessageOutSound, &CClientSettings::GetDefaultMessageOutSound},
};

// Before the sheet exists: no question-mark button (classic or extended template). After: mirrored
// when the language is written right to left.
int CALLBACK SheetCallback(HWND sheet, UINT message, LPARAM lParam)
{
    // Only at PSCB_PRECREATE does lParam point to the dialog template in memory, so the style has
    // to be edited here, before the window is built from it.
    if (message == PSCB_PRECREATE && lParam != 0) {
        auto* words = reinterpret_cast<WORD*>(lParam);
        // An extended template has 0xFFFF as its second WORD. Its style follows version,
        // signature, help id and extended style (2 + 2 + 4 + 4 = 12 bytes), which makes it DWORD
        // number 3; a classic template begins with the style.
        if (words[1] == 0xFFFF) reinterpret_cast<DWORD*>(lParam)[3] &= ~static_cast<DWORD>(DS_CONTEXTHELP);
        else reinterpret_cast<DLGTEMPLATE*>(lParam)->style &= ~static_cast<DWORD>(DS_CONTEXTHELP);
    } else if (message == PSCB_INITIALIZED && State().rightToLeft) {
        SetWindowLongPtrW(sheet, GWL_EXSTYLE, GetWindowLongPtrW(sheet, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
    }
    return 0;
}

// The page carries only a resource id, so the language library has to stay loaded while the sheet
// can still create the page.
PROPSHEETPAGEW Page(UINT templateId, DLGPROC procedure)
{
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.hInstance = State().languageLibrary;
    page.pszTemplate = MAKEINTRESOURCEW(templateId);
    page.pfnDlgProc = procedure;
    return page;
}

// The caller owns the returned font; Run hands it to the snapshot's handles and deletes it after
// the sheet closes.
HFONT ListFont(int weight)
{
    return CreateFontW(PointsToFontHeight(8), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0,
                       GetDefaultFontName().c_str());
}

}  // namespace

// Built on the first call and kept until the process ends. Edits stay in it after the sheet
// closes, until the next LoadSnapshot overwrites them.
OptionsSnapshot& Options()
{
    static OptionsSnapshot snapshot;
    return snapshot;
}

std::wstring LanguageInUse()
{
    return State().languageCode + State().countryCode;
}

long COptionsSheet::LoadSnapshot(bool loggedIn)
{
    WaitCursor wait;
    CClientSettings& s = CClientSettings::Global();
    OptionsSnapshot& o = Options();
    o.awayMinutes = s.GetAwayMinutes();
    o.setAway = s.GetSetAway();
    o.askToSave = s.GetAskToSave();
    o.useEmoticons = s.GetUseEmoticons();
    o.startWithWindows = s.GetStartWithWindows();
    o.startMinimized = s.GetStartMinimized();
    o.alwaysAccept = s.GetAlwaysAccept();
    o.language = s.GetLanguage();
    // Has to follow the read of the stored value above, because a ban on saving overrides it.
    if (s.IsSaveForbidden()) o.askToSave = false;
    if (o.language.empty()) o.language = LanguageInUse();
    // Copied after the fallback, so both languages start out equal even when none is stored.
    o.languageAtOpen = o.language;
    o.enterKeyNewLine = s.GetEnterKeyNewLine();
    o.useSenderFont = s.GetUseSenderFont();
    o.emailWhenOffline = s.GetEmailWhenOffline();
    o.promptWhenOffline = s.GetPromptWhenOffline();
    o.composeFontName = s.GetComposeFontName();
    o.composeFontHeight = s.GetComposeFontHeight();
    o.composeFontBold = s.GetComposeFontBold();
    o.composeFontItalic = s.GetComposeFontItalic();
    o.composeFontUnderline = s.GetComposeFontUnderline();
    o.composeFontColor = s.GetComposeFontColor();
    for (int i = 0; i < kSoundEventCount; ++i) {
        SoundOption& sound = o.sound[i];
        sound.file = (s.*kSounds[i].get)();
        sound.soundOn = !sound.file.empty();
        // An empty stored file means the sound is off. The default file is filled in all the same,
        // so the page has a name ready if the user turns the sound on.
        if (!sound.soundOn) sound.file = (s.*kSounds[i].fallback)();
        sound.alertOn = false;
    }
    // Only events 0 to 2 have an alert setting; the loop has already cleared the flag for the
    // others.
    o.sound[0].alertOn = s.GetShowPresenceOpenAlert();
    o.sound[1].alertOn = s.GetShowPresenceCloseAlert();
    o.sound[2].alertOn = s.GetShowFirstMessageInAlert();
    o.quietUnlessAvailable = s.GetQuietUnlessAvailable();
    long result = 0;
    if (loggedIn) {
        // Both lists are emptied before loading, so nothing from an earlier use remains in them.
        PrivacyAllowedList().DeleteAll();
        PrivacyDeniedList().DeleteAll();
        const long allowed = s.LoadPrivacyAllowedList(PrivacyAllowedList());
        const long denied = s.LoadPrivacyDeniedList(PrivacyDeniedList());
        // The denied list's error wins when both loads fail: allowed 5 and denied 7 give 7, while
        // allowed 5 and denied 0 give 5.
        result = denied != 0 ? denied : allowed;
    }
    ShowProviderError(static_cast<QPErrorCode>(result));
    return result;
}

INT_PTR COptionsSheet::Run(HWND parent, int startPage)
{
    // Read once, so that the loading of the privacy lists and the number of pages agree.
    const bool loggedIn = CClientSession::Global().GetUser() != nullptr;
    LoadSnapshot(loggedIn);
    OptionsSnapshot& o = Options();
    o.listFontNormal.Reset(ListFont(FW_NORMAL));
    o.listFontBold.Reset(ListFont(FW_BOLD));
    // The position in this array is the start page number. Privacy must stay last, because a
    // logged-out user gets the first three entries only.
    PROPSHEETPAGEW pages[4] = {Page(IDD_OPTIONS_GENERAL, GeneralPageProc), Page(IDD_OPTIONS_MESSAGES, MessagesPageProc),
                               Page(IDD_OPTIONS_SOUNDS, SoundsPageProc), Page(IDD_OPTIONS_PRIVACY, PrivacyPageProc)};
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    // PSH_PROPSHEETPAGE makes the sheet read ppsp as an array of page structures instead of page
    // handles, and PSH_USECALLBACK makes it use pfnCallback.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK | (State().rightToLeft ? PSH_RTLREADING : 0);
    header.hwndParent = parent;
    // Held in a named string because the header keeps only a pointer to its text.
    const std::wstring caption = LoadResString(IDS_OPTIONS_CAPTION);
    header.pszCaption = caption.c_str();
    header.nPages = loggedIn ? 4 : 3;
    // The cast also catches negative numbers: -1 becomes a huge unsigned value and falls back to
    // page 0, as does page 3 while nobody is logged in.
    header.nStartPage = static_cast<UINT>(startPage) < header.nPages ? static_cast<UINT>(startPage) : 0;
    header.ppsp = pages;
    header.pfnCallback = SheetCallback;
    // Blocks until the sheet closes, so the local pages, header and caption outlive their use. The
    // fonts may be deleted only after it returns, when the controls using them are gone.
    const INT_PTR result = PropertySheetW(&header);
    o.listFontNormal.Reset();
    o.listFontBold.Reset();
    PrivacyAllowedList().DeleteAll();
    PrivacyDeniedList().DeleteAll();
    return result;
}

INT_PTR ShowOptionsSheet(HWND owner, int startPage)
{
    // A null owner skips this test.
    if (owner != nullptr && !IsWindowEnabled(owner)) return 0;
    CContactListWnd* list = CClientFacade::GetContactList();
    if (list != nullptr && list->IsWindow()) list->SaveFolderStates();
    const INT_PTR result = COptionsSheet::Run(owner, startPage);
    // The contact list is fetched again instead of reusing the earlier pointer, since messages
    // were dispatched while the sheet was open.
    if (!State().shuttingDown.load()) ApplyFontToAllContactLists(CClientFacade::GetContactList());
    return result;
}

void MarkOptionsChanged(HWND page)
{
    SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

bool IsChangeNotification(UINT code)
{
    // Codes are unique only within one control class: 5 is CBN_EDITCHANGE from a combo box but
    // LBN_KILLFOCUS from a list box. A page with other controls has to sort those out by id first.
    return code == BN_CLICKED || code == EN_CHANGE || code == CBN_EDITCHANGE || code == CBN_SELENDOK;
}

INT_PTR HandlePageNotify(HWND page, const NMHDR& header, const PageHandlers& handlers)
{
    LRESULT result = 0;
    switch (header.code) {
    case PSN_QUERYCANCEL: result = FALSE; break;
    case PSN_RESET: break;
    // TRUE keeps the page active. The sheet sends this to the active page before PSN_APPLY too, so
    // validation runs ahead of storing; a page without a validator can always be left.
    case PSN_KILLACTIVE: result = handlers.validate != nullptr && !handlers.validate(page) ? TRUE : FALSE; break;
    case PSN_SETACTIVE:
        if (handlers.activate != nullptr) handlers.activate(page);
        break;
    case PSN_APPLY:
        if (handlers.apply != nullptr) handlers.apply(page);
        result = PSNRET_NOERROR;
        break;
    // Other notifications return before the message result is touched, which leaves them to
    // default handling.
    default: return FALSE;
    }
    // The sheet reads the answer from DWLP_MSGRESULT; the TRUE returned below says only that the
    // message was handled.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

std::wstring LanguageCodeOfFile(const std::wstring& fileName)
{
    // The length is tested first because the comparison reads exactly four characters. It ignores
    // case without depending on the locale.
    if (fileName.size() < 4 || CompareStringOrdinal(fileName.c_str(), 4, L"QPCL", 4, TRUE) != CSTR_EQUAL) return L"";
    std::wstring code = fileName.substr(4, 4);
    if (code.size() >= 3 && code[2] == L'.') code.resize(2);
    const size_t dot = code.find(L'.');
    // Cuts at a dot in any other place: "QPCLAFR.DLL" yields "AFR." and then "AFR", and "QPCL.DLL"
    // yields an empty code.
    if (dot != std::wstring::npos) code.resize(dot);
    return code;
}

std::vector<std::wstring> LanguageFilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\QPCL*.DLL").c_str(), &found);
    // No match and an unreadable folder both give an empty list.
    if (search == INVALID_HANDLE_VALUE) return files;
    // FindFirstFileW has already delivered the first match, so it is stored before the next one is
    // requested.
    do files.emplace_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

UINT LanguageNameId(const std::wstring& code)
{
    // The order must match the string ids: "CA" at index 2 gives IDS_LANGUAGE_FIRST + 2. Inserting
    // a code in the middle shifts the name of every later one.
    static const wchar_t* const kCodes[] = {L"AF", L"AR", L"CA", L"ZHCN", L"ZHTW", L"HR", L"CS", L"DA", L"NL",
                                            L"EN", L"ENGB", L"FI", L"FR", L"FRCA", L"DE", L"DECH", L"IW", L"EL",
                                            L"HU", L"IS", L"IT", L"JA", L"KO", L"NO", L"PL", L"PT", L"RU",
                                            L"SK", L"ES", L"SV", L"TH", L"TR", L"UK"};
    for (UINT i = 0; i < ARRAYSIZE(kCodes); ++i)
        if (lstrcmpiW(kCodes[i], code.c_str()) == 0) return IDS_LANGUAGE_FIRST + i;
    return 0;
}

bool ParseDialogNumber(const std::wstring& text, long* value)
{
    if (text.empty()) {
        *value = 0;
        return true;
    }
    wchar_t* end = nullptr;
    // wcstol signals overflow through errno but does not clear it on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    const long number = wcstol(text.c_str(), &end, 10);
    // Refuses text without digits ("abc"), text with anything after the number ("12a") and values
    // outside long. *value is left untouched then.
    if (end == text.c_str() || *end != L'\0' || errno == ERANGE) return false;
    *value = number;
    return true;
}

UINT AwayMinutesMessage(const std::wstring& text)
{
    long minutes = 0;
    // Empty text parses as 0 and so gets the too-small message, "1000" gets the too-large one, and
    // a number that overflows long counts as not a number.
    if (!ParseDialogNumber(text, &minutes)) return IDS_NOT_A_NUMBER;
    if (minutes > 999) return IDS_AWAY_TOO_LARGE;
    if (minutes < 1) return IDS_AWAY_TOO_SMALL;
    return 0;
}

}  // namespace qpcl
