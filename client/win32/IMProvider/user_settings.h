// The user settings object: the user's saved custom statuses and privacy lists kept on the server, and
// the client setting "CustomCreated" (whether the client has made the user's default custom statuses),
// behind IQPUserSettings. The user object keeps one and hands it out; it holds the engine's settings handle
// and the user's handle, releasing neither. Apartment-threaded.
#pragma once

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"

namespace qpcp {

class ComUserSettings : public qpcom::ComObject<ComUserSettings, IQPUserSettings> {
  public:
    ComUserSettings(QPUserHandle settings, QPUserHandle user);

    // IQPUserSettings
    STDMETHODIMP CanModifySavedStatusList(LONG* pbAllowed) override;
    STDMETHODIMP GetSavedStatusCount(LONG* plCount) override;
    STDMETHODIMP GetSavedStatus(LONG lIndex, QPPresenceState* pState, BSTR* pstrTitle, BSTR* pstrAutoReply) override;
    STDMETHODIMP SetSavedStatus(LONG lIndex, QPPresenceState pState, BSTR strTitle, BSTR strAutoReply) override;
    STDMETHODIMP RemoveSavedStatus(LONG lIndex) override;
    STDMETHODIMP CreateSavedStatus(QPPresenceState state, BSTR strTitle, BSTR strAutoReply) override;
    STDMETHODIMP GetPrivacyDefaultDeny(LONG* pbSet) override;
    STDMETHODIMP SetPrivacyDefaultDeny(LONG bSet) override;
    STDMETHODIMP GetPrivacyAllowedCount(LONG* plCount) override;
    STDMETHODIMP GetPrivacyAllowedEntry(LONG lIndex, IQPContact** ppContact, LONG* pbLocked) override;
    STDMETHODIMP RemovePrivacyAllowedEntry(IQPContact* pContact) override;
    STDMETHODIMP CreatePrivacyAllowedEntry(IQPContact* pContact) override;
    STDMETHODIMP GetPrivacyDeniedCount(LONG* plCount) override;
    STDMETHODIMP GetPrivacyDeniedEntry(LONG lIndex, IQPContact** ppContact, LONG* pbLocked) override;
    STDMETHODIMP RemovePrivacyDeniedEntry(IQPContact* pContact) override;
    STDMETHODIMP CreatePrivacyDeniedEntry(IQPContact* pContact) override;
    STDMETHODIMP CanModifyPrivacyList(LONG* pbAllowed) override;
    STDMETHODIMP SetCustomCreated(LONG bCreated) override;
    STDMETHODIMP GetCustomCreated(LONG* pbCreated) override;

  private:
    using EntryReader = QPResultCode (*)(QPUserHandle, uint32_t, QPContactHandle*, uint32_t*);
    using ContactEdit = QPResultCode (*)(QPUserHandle, QPContactHandle);
    using FlagReader = QPResultCode (*)(QPUserHandle, uint32_t*);
    HRESULT Entry(EntryReader read, LONG lIndex, IQPContact** ppContact, LONG* pbLocked);
    HRESULT EditEntry(ContactEdit edit, IQPContact* pContact);
    // A flag or count of the engine into *out (preset to `preset`); translated.
    HRESULT Number(FlagReader read, LONG* out, LONG preset);

    QPUserHandle settings_;
    QPUserHandle user_;
};

// Whether a stored "CustomCreated" text says created: not empty and not beginning with "0".
inline bool CustomCreatedFromText(const wchar_t* text) { return text[0] != L'\0' && text[0] != L'0'; }

}  // namespace qpcp
