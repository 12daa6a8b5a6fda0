// CClientSettings: the client's one place for user preferences, in three stores: the client's own
// REG_SZ values under HKCU "SOFTWARE\Varden\Quillpost", the session library's local settings
// (IQPLocalSettings of the process's session) and the start-with-Windows entry of the Run key. Nothing
// is cached: every call goes to its store. A value that cannot be read gives the default; writes are
// not checked. The local-settings calls raise E_POINTER (ComError) when the process has no session or
// the session gives no local settings. Main thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "client/win32/imclient/status_list.h"

namespace qpcl {

class CPrivacyList;

class CClientSettings {
  public:
    static CClientSettings& Global();

    // Own values of the product key.
    std::wstring GetLanguage();
    void SetLanguage(const std::wstring& language);
    bool GetUseWindowsColors();
    void SetUseWindowsColors(bool on);
    bool GetStartMinimized();
    void SetStartMinimized(bool on);
    bool GetAskToSave();
    void SetAskToSave(bool on);
    bool GetUseEmoticons();
    void SetUseEmoticons(bool on);
    bool GetAlwaysAccept();
    void SetAlwaysAccept(bool on);
    bool IsSaveForbidden();
    bool GetShowArrangeNotice();
    void SetShowArrangeNotice(bool show);
    // The web page the conversation window's Feedback command opens ("FeedbackPage"); empty when none
    // is set.
    std::wstring GetFeedbackPage();
    std::wstring GetContactsFontName();
    int GetContactsFontHeight();
    // The Run key's entry names this program (quoted or not, arguments ignored, any case).
    bool GetStartWithWindows();
    void SetStartWithWindows(bool on);

    // Through the session's local settings.
    std::wstring GetConversationSavePath();
    void SetConversationSavePath(const std::wstring& path);
    long GetAwayMinutes();
    void SetAwayMinutes(long minutes);
    bool GetSetAway();
    void SetSetAway(bool on);
    bool GetEnterKeyNewLine();
    void SetEnterKeyNewLine(bool on);
    bool GetUseSenderFont();
    void SetUseSenderFont(bool on);
    bool GetPromptWhenOffline();
    void SetPromptWhenOffline(bool on);
    bool GetEmailWhenOffline();
    void SetEmailWhenOffline(bool on);
    std::wstring GetComposeFontName();
    void SetComposeFontName(const std::wstring& face);
    long GetComposeFontHeight();
    void SetComposeFontHeight(long height);
    COLORREF GetComposeFontColor();
    void SetComposeFontColor(COLORREF color);
    bool GetComposeFontBold();
    void SetComposeFontBold(bool on);
    bool GetComposeFontItalic();
    void SetComposeFontItalic(bool on);
    bool GetComposeFontUnderline();
    void SetComposeFontUnderline(bool on);
    bool GetShowPresenceOpenAlert();
    void SetShowPresenceOpenAlert(bool on);
    bool GetShowPresenceCloseAlert();
    void SetShowPresenceCloseAlert(bool on);
    bool GetShowFirstMessageInAlert();
    void SetShowFirstMessageInAlert(bool on);
    bool GetQuietUnlessAvailable();
    void SetQuietUnlessAvailable(bool on);
    std::wstring GetPresenceOpenSound();
    void SetPresenceOpenSound(const std::wstring& file);
    std::wstring GetPresenceCloseSound();
    void SetPresenceCloseSound(const std::wstring& file);
    std::wstring GetFirstMessageInSound();
    void SetFirstMessageInSound(const std::wstring& file);
    std::wstring GetMessageInSound();
    void SetMessageInSound(const std::wstring& file);
    std::wstring GetMessageOutSound();
    void SetMessageOutSound(const std::wstring& file);

    // The sound files beside the program.
    std::wstring GetDefaultFirstMessageInSound();
    std::wstring GetDefaultMessageInSound();
    std::wstring GetDefaultMessageOutSound();
    std::wstring GetDefaultPresenceOpenSound();
    std::wstring GetDefaultPresenceCloseSound();

    // The product key's text value `name`, else `fallback` (1000-byte buffer).
    std::wstring ReadProductValue(const wchar_t* name, const std::wstring& fallback);
    // Writes text value `name`, creating the product key when missing.
    void WriteProductValue(const wchar_t* name, const std::wstring& text);

    // The 23 settings of the automation interface by name, on/off as "1"/"0" and numbers as decimal
    // text; nothing (resp. false) for another name.
    std::optional<std::wstring> GetSetting(const std::wstring& name);
    bool SetSetting(const std::wstring& name, const std::wstring& value);

    // The status list (the one cached value here): rebuilt from the logged-in user's settings, empty
    // without a user or settings object; its length.
    long RefreshSavedStatuses();
    long GetStatusCount() { return RefreshSavedStatuses(); }
    // Copies entry `index` of the list as last rebuilt; 0. An index past the end gives an invalid
    // state and empty texts.
    long GetSavedStatus(long index, QPPresenceState* state, std::wstring* title,
                        std::wstring* autoReply) const;
    const std::vector<CSavedStatus>& Statuses() const { return statuses_; }

    // The privacy lists: Load appends the server's rows (the caller empties the list first), Save sends
    // the rows marked added or removed. Both answer the last provider error seen (a QPErrorCode, 0 when
    // none) and answer 0 without a logged-in user; with a user whose settings object cannot be had they
    // raise E_POINTER (ComError). Save sends nothing when the server forbids changes.
    long LoadPrivacyAllowedList(CPrivacyList& list);
    long LoadPrivacyDeniedList(CPrivacyList& list);
    long SavePrivacyAllowedList(CPrivacyList& list);
    long SavePrivacyDeniedList(CPrivacyList& list);

  private:
    std::vector<CSavedStatus> statuses_;
};

// Whether the Run key's text `value` names the program at `modulePath`: a value in double quotes is
// taken up to its last quote, and texts longer than the 280-character path buffer never match.
bool RunValueNamesProgram(const std::wstring& value, const std::wstring& modulePath);

}  // namespace qpcl
