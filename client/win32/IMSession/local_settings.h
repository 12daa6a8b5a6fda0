// The local settings object (coclass-less, handed out by the session): the Windows client's per-user
// preferences in the current user's registry hive. It keeps no state: every getter reads the registry,
// every setter writes it at once, and registry failures are not reported (a getter then gives the
// default, a setter writes nothing).
#pragma once

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_object.h"

namespace qpca {

// The interface derives straight from IUnknown: its first method sits in vtable slot 3, right
// after QueryInterface, AddRef and Release. Two of these objects in use at once share their values
// through the registry alone.
class LocalSettings : public qpcom::ComObject<LocalSettings, IQPLocalSettings> {
  public:
    // An absent or empty text reads as 0, while a text such as "yes" reads as 1.
    STDMETHODIMP GetShowTimestamps(LONG* bShow) override;
    STDMETHODIMP SetShowTimestamps(LONG bShow) override;
    STDMETHODIMP GetConversationSavePath(BSTR* pstrText) override;
    STDMETHODIMP SetConversationSavePath(BSTR strText) override;
    // The stored text is parsed as a leading number: "25min" gives 25 and "abc" gives 0. Only an
    // absent or empty text gives the default of 10.
    STDMETHODIMP GetAwayMinutes(LONG* plValue) override;
    // A negative number is stored as given: -3 becomes the text "-3".
    STDMETHODIMP SetAwayMinutes(LONG lValue) override;
    // Gives 1 while nothing is stored; the stored text "0" gives 0.
    STDMETHODIMP GetSetAway(LONG* plValue) override;
    STDMETHODIMP SetSetAway(LONG lValue) override;
    STDMETHODIMP GetUseSenderFont(LONG* plValue) override;
    STDMETHODIMP SetUseSenderFont(LONG lValue) override;
    STDMETHODIMP GetComposeFontName(BSTR* pstrText) override;
    STDMETHODIMP SetComposeFontName(BSTR strText) override;
    // Gives 0 while nothing is stored.
    STDMETHODIMP GetComposeFontHeight(LONG* plHeight) override;
    STDMETHODIMP SetComposeFontHeight(LONG lHeight) override;
    STDMETHODIMP GetEnterKeyNewLine(LONG* plValue) override;
    // The flag is normalised before it is written: 5 is stored as "1".
    STDMETHODIMP SetEnterKeyNewLine(LONG lValue) override;
    STDMETHODIMP GetPresenceOpenSound(BSTR* pstrText) override;
    STDMETHODIMP SetPresenceOpenSound(BSTR strText) override;
    STDMETHODIMP GetPresenceCloseSound(BSTR* pstrText) override;
    STDMETHODIMP SetPresenceCloseSound(BSTR strText) override;
    STDMETHODIMP GetFirstMessageInSound(BSTR* pstrText) override;
    STDMETHODIMP SetFirstMessageInSound(BSTR strText) override;
    // The text is the default value of the QP_MessageIn\.current key in the user's AppEvents sound
    // scheme, apart from the other preferences.
    STDMETHODIMP GetMessageInSound(BSTR* pstrText) override;
    STDMETHODIMP SetMessageInSound(BSTR strText) override;
    STDMETHODIMP GetMessageOutSound(BSTR* pstrText) override;
    STDMETHODIMP SetMessageOutSound(BSTR strText) override;
    STDMETHODIMP GetPromptWhenOffline(LONG* plValue) override;
    STDMETHODIMP SetPromptWhenOffline(LONG lValue) override;
    STDMETHODIMP GetEmailWhenOffline(LONG* plValue) override;
    STDMETHODIMP SetEmailWhenOffline(LONG lValue) override;
    STDMETHODIMP GetShowPresenceOpenAlert(LONG* plValue) override;
    STDMETHODIMP SetShowPresenceOpenAlert(LONG lValue) override;
    STDMETHODIMP GetShowPresenceCloseAlert(LONG* plValue) override;
    STDMETHODIMP SetShowPresenceCloseAlert(LONG lValue) override;
    STDMETHODIMP GetShowFirstMessageInAlert(LONG* plValue) override;
    STDMETHODIMP SetShowFirstMessageInAlert(LONG lValue) override;
    STDMETHODIMP GetQuietUnlessAvailable(LONG* plValue) override;
    STDMETHODIMP SetQuietUnlessAvailable(LONG lValue) override;
    // The default 0 is also a value that can be stored, so callers need IsComposeFontDefined to
    // tell the two apart.
    STDMETHODIMP GetComposeFontColor(LONG* plColor) override;
    STDMETHODIMP SetComposeFontColor(LONG lColor) override;
    STDMETHODIMP GetComposeFontBold(LONG* plBold) override;
    STDMETHODIMP SetComposeFontBold(LONG lBold) override;
    STDMETHODIMP GetComposeFontItalic(LONG* plItalic) override;
    STDMETHODIMP SetComposeFontItalic(LONG lItalic) override;
    STDMETHODIMP GetComposeFontUnderline(LONG* plUnderline) override;
    STDMETHODIMP SetComposeFontUnderline(LONG lUnderline) override;
    // Looks at whether something is stored, not at what: after SetComposeFontColor(0) it gives 1.
    // A null pointer gets E_FAIL here, not E_POINTER.
    STDMETHODIMP IsComposeFontDefined(LONG* pbSet) override;
};

}  // namespace qpca
