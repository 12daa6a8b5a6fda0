// The options sheet: a modal property sheet whose pages (general 296, messages and font 303, sounds
// and alerts 313 and, while a user is logged in, privacy 314) edit one snapshot of the options, taken
// when the sheet opens. Each page the user visited stores its part of the snapshot on OK or Apply; a
// page never opened stores nothing. One sheet at a time; main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/gdi_handle.h"

namespace qpcl {

class CPrivacyList;

// One sound event of the sounds page (0 online, 1 offline, 2 first message, 3 message in, 4 sent).
struct SoundOption {
    std::wstring file;  // the event's default file while no sound is stored
    bool soundOn = false;
    bool alertOn = false;  // events 0-2 only
};

inline constexpr int kSoundEventCount = 5;

struct OptionsSnapshot {
    long awayMinutes = 10;
    bool setAway = false;
    bool askToSave = false;
    bool useEmoticons = false;
    bool startWithWindows = false;
    bool startMinimized = false;
    bool alwaysAccept = false;
    std::wstring language;
    std::wstring languageAtOpen;
    bool enterKeyNewLine = false;
    bool useSenderFont = false;
    bool emailWhenOffline = false;
    bool promptWhenOffline = false;
    std::wstring composeFontName;
    long composeFontHeight = 0;
    bool composeFontBold = false;
    bool composeFontItalic = false;
    bool composeFontUnderline = false;
    COLORREF composeFontColor = 0;
    SoundOption sound[kSoundEventCount];
    bool quietUnlessAvailable = false;
    // The privacy lists are the process's (PrivacyAllowedList, PrivacyDeniedList); the sheet owns
    // their fonts while it is open.
    CGdiHandle listFontNormal, listFontBold;
};

// The process's snapshot.
OptionsSnapshot& Options();
// The language in use: the start-up's language code and country code joined ("EN" + "GB" = "ENGB").
std::wstring LanguageInUse();

class COptionsSheet {
  public:
    // Loads the snapshot and runs the sheet modally over `parent` at page `startPage`; the property
    // sheet's result. The privacy lists are emptied and the fonts deleted when it closes.
    static INT_PTR Run(HWND parent, int startPage);
    // Fills the snapshot from the settings (the privacy lists only with `loggedIn`); shows a privacy
    // list's load error. Returns that error (0 when none).
    static long LoadSnapshot(bool loggedIn);
};

// What the main window's options command and WM_QP_OPTIONS call: refused (0) while `owner` is disabled
// (another modal dialog is up); else keeps the contact list's folder states, runs the sheet and, unless
// the program is shutting down, re-applies the contact font to every contact list. The sheet's result.
INT_PTR ShowOptionsSheet(HWND owner, int startPage);

// The page protocol the pages share. MarkOptionsChanged enables the sheet's Apply for `page`;
// IsChangeNotification tells the control notifications that do (a click, an edit or combo-box change,
// a combo-box selection end).
void MarkOptionsChanged(HWND page);
bool IsChangeNotification(UINT code);
// What a page does on the sheet's notifications: apply (copy, validate, store), and optionally
// validate on leaving (false keeps the user on the page) and react to being shown.
struct PageHandlers {
    void (*apply)(HWND page);
    bool (*validate)(HWND page) = nullptr;
    void (*activate)(HWND page) = nullptr;
};
// Answers one property-sheet notification to `page` as the protocol says (cancel allowed, reset stores
// nothing, apply never refuses); the dialog procedure's result.
INT_PTR HandlePageNotify(HWND page, const NMHDR& header, const PageHandlers& handlers);

// The page procedures (dialog templates 296, 303, 313, 314).
INT_PTR CALLBACK GeneralPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MessagesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SoundsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PrivacyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Pieces of the pages that need no window.
// The language code of a library file name ("QPCLDE.DLL" → "DE", "QPCLZHTW.DLL" → "ZHTW"): the
// characters after "QPCL", at most four, only two when the third is "."; empty for other names.
std::wstring LanguageCodeOfFile(const std::wstring& fileName);
// The names of the files "QPCL*.DLL" of `folder` (no trailing separator), as the system lists them.
std::vector<std::wstring> LanguageFilesIn(const std::wstring& folder);
// The string naming language `code` (any case), 0 when the code has none.
UINT LanguageNameId(const std::wstring& code);
// Whether `text` is a whole decimal number (optional sign; empty reads as 0); the value then in *value.
bool ParseDialogNumber(const std::wstring& text, long* value);
// The message the idle-minutes text gives: 0 when valid (1-999), else 17, 803 or 804.
UINT AwayMinutesMessage(const std::wstring& text);

}  // namespace qpcl
