/*
 * Forwards each settings call to the engine and turns the engine's result into an HRESULT. Flags
 * and counts are read through Number, while both privacy lists share Entry and EditEntry, where
 * the engine function passed in decides which list is meant. Saved statuses and privacy go through
 * the settings handle, but the "CustomCreated" mark goes through the user handle. Indexes are
 * handed on as unsigned numbers and their range is left to the engine: -1 arrives there as
 * 4294967295.
 */
#include "client/win32/IMProvider/user_settings.h"

#include "client/win32/IMProvider/contact.h"
#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"

namespace qpcp {

namespace {

// The setter and the getter must use the same name, or a stored mark would not be found again.
constexpr wchar_t kCustomCreated[] = L"CustomCreated";
// Buffers of a saved status's title and auto-reply, and of the "CustomCreated" value, in units.
constexpr uint32_t kStatusTextUnits = 258;
constexpr uint32_t kCustomCreatedUnits = 6;

// Only the status part of the availability is used; title and auto-reply are passed separately by
// the callers. GetSavedStatus goes the other way with PresenceFromEngineStatus.
uint16_t EngineStatusOf(QPPresenceState state) { return static_cast<uint16_t>(AvailabilityForPresence(state).status); }

}  // namespace

// Both handles are borrowed, so they must stay valid for as long as calls are made on this object.
ComUserSettings::ComUserSettings(QPUserHandle settings, QPUserHandle user) : settings_(settings), user_(user) {}

HRESULT ComUserSettings::Number(FlagReader read, LONG* out, LONG preset)
{
    // Binds the settings handle, so that the shared translation sees a reader with nothing but an
    // output to fill.
    return TranslatedNumber(out, preset, [&](uint32_t* value) { return read(settings_, value); });
}

STDMETHODIMP ComUserSettings::CanModifySavedStatusList(LONG* pbAllowed)
{
    // Preset 1, as in CanModifyPrivacyList: changing counts as allowed until the engine says
    // otherwise, whereas counts and the default-deny flag start at 0.
    return Number(&QPCanModifySavedStatusList, pbAllowed, 1);
}

STDMETHODIMP ComUserSettings::GetSavedStatusCount(LONG* plCount) { return Number(&QPGetSavedStatusCount, plCount, 0); }

STDMETHODIMP ComUserSettings::GetSavedStatus(LONG lIndex, QPPresenceState* pState, BSTR* pstrTitle,
                                             BSTR* pstrAutoReply)
{
    if (pState == nullptr || pstrTitle == nullptr || pstrAutoReply == nullptr) return E_POINTER;
    *pstrTitle = *pstrAutoReply = nullptr;
    uint16_t status = 0;
    wchar_t title[kStatusTextUnits] = {}, reply[kStatusTextUnits] = {};
    const QPResultCode rc = QPGetSavedStatus(settings_, static_cast<uint32_t>(lIndex), &status, title,
                                             kStatusTextUnits, reply, kStatusTextUnits);
    // Each engine failure becomes plain E_FAIL here; what went wrong is left to the error
    // translation.
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    if (FAILED(NewBstr(title, pstrTitle))) return E_OUTOFMEMORY;
    // The caller gets both strings or neither. If the second allocation fails, the title already
    // made is freed and its output set back to null, because a caller does not free outputs of a
    // failed call. The state is written last, so it changes only on full success.
    if (FAILED(NewBstr(reply, pstrAutoReply))) {
        SysFreeString(*pstrTitle);
        *pstrTitle = nullptr;
        return E_OUTOFMEMORY;
    }
    *pState = PresenceFromEngineStatus(status);
    return S_OK;
}

STDMETHODIMP ComUserSettings::SetSavedStatus(LONG lIndex, QPPresenceState pState, BSTR strTitle, BSTR strAutoReply)
{
    return TranslatedResult(
        QPSetSavedStatus(settings_, static_cast<uint32_t>(lIndex), EngineStatusOf(pState), strTitle, strAutoReply));
}

STDMETHODIMP ComUserSettings::RemoveSavedStatus(LONG lIndex)
{
    return TranslatedResult(QPRemoveSavedStatus(settings_, static_cast<uint32_t>(lIndex)));
}

STDMETHODIMP ComUserSettings::CreateSavedStatus(QPPresenceState state, BSTR strTitle, BSTR strAutoReply)
{
    return TranslatedResult(QPCreateSavedStatus(settings_, EngineStatusOf(state), strTitle, strAutoReply));
}

STDMETHODIMP ComUserSettings::GetPrivacyDefaultDeny(LONG* pbSet) { return Number(&QPGetPrivacyDefaultDeny, pbSet, 0); }

STDMETHODIMP ComUserSettings::SetPrivacyDefaultDeny(LONG bSet)
{
    return TranslatedResult(QPSetPrivacyDefaultDeny(settings_, static_cast<uint32_t>(bSet)));
}

STDMETHODIMP ComUserSettings::GetPrivacyAllowedCount(LONG* plCount)
{
    return Number(&QPGetPrivacyAllowedCount, plCount, 0);
}

HRESULT ComUserSettings::Entry(EntryReader read, LONG lIndex, IQPContact** ppContact, LONG* pbLocked)
{
    if (ppContact == nullptr || pbLocked == nullptr) return E_POINTER;
    *ppContact = nullptr;
    // Without a settings handle the engine is not called at all: the answer is E_ACCESSDENIED,
    // with the contact output already null.
    if (settings_ == nullptr) return E_ACCESSDENIED;
    QPContactHandle contact = nullptr;
    uint32_t locked = 0;
    if (FAILED(TranslatedResult(read(settings_, static_cast<uint32_t>(lIndex), &contact, &locked)))) return E_FAIL;
    // The engine's contact handle is wrapped in a contact object for the caller. The lock flag is
    // written only if that succeeds, so on failure *pbLocked keeps its old value.
    const HRESULT hr = ComContact::Make(contact, ppContact);
    if (SUCCEEDED(hr)) *pbLocked = static_cast<LONG>(locked);
    return hr;
}

HRESULT ComUserSettings::EditEntry(ContactEdit edit, IQPContact* pContact)
{
    // The contact is an input, so null gives E_INVALIDARG and not the E_POINTER used for missing
    // outputs.
    if (pContact == nullptr) return E_INVALIDARG;
    // The engine knows contacts by handle, so the handle behind the interface is looked up first.
    // Adding and removing on either list take the same two arguments, which lets one method serve
    // all four slots.
    return TranslatedResult(edit(settings_, ContactHandleOf(pContact)));
}

STDMETHODIMP ComUserSettings::GetPrivacyAllowedEntry(LONG lIndex, IQPContact** ppContact, LONG* pbLocked)
{
    return Entry(&QPGetPrivacyAllowedContact, lIndex, ppContact, pbLocked);
}

STDMETHODIMP ComUserSettings::RemovePrivacyAllowedEntry(IQPContact* pContact)
{
    return EditEntry(&QPRemovePrivacyAllowedContact, pContact);
}

STDMETHODIMP ComUserSettings::CreatePrivacyAllowedEntry(IQPContact* pContact)
{
    return EditEntry(&QPAddPrivacyAllowedContact, pContact);
}

STDMETHODIMP ComUserSettings::GetPrivacyDeniedCount(LONG* plCount)
{
    return Number(&QPGetPrivacyDeniedCount, plCount, 0);
}

STDMETHODIMP ComUserSettings::GetPrivacyDeniedEntry(LONG lIndex, IQPContact** ppContact, LONG* pbLocked)
{
    return Entry(&QPGetPrivacyDeniedContact, lIndex, ppContact, pbLocked);
}

STDMETHODIMP ComUserSettings::RemovePrivacyDeniedEntry(IQPContact* pContact)
{
    return EditEntry(&QPRemovePrivacyDeniedContact, pContact);
}

STDMETHODIMP ComUserSettings::CreatePrivacyDeniedEntry(IQPContact* pContact)
{
    return EditEntry(&QPAddPrivacyDeniedContact, pContact);
}

STDMETHODIMP ComUserSettings::CanModifyPrivacyList(LONG* pbAllowed) { return Number(&QPCanModifyPrivacy, pbAllowed, 1); }

STDMETHODIMP ComUserSettings::SetCustomCreated(LONG bCreated)
{
    // Any nonzero value is stored as "1", so -1 and 1 read back alike.
    return TranslatedResult(QPSetUserClientSetting(user_, kCustomCreated, bCreated != 0 ? L"1" : L"0"));
}

STDMETHODIMP ComUserSettings::GetCustomCreated(LONG* pbCreated)
{
    if (pbCreated == nullptr) return E_POINTER;
    *pbCreated = 0;
    // Zeroed, so a value the engine leaves unwritten reads as empty text, which means not created.
    wchar_t value[kCustomCreatedUnits] = {};
    const QPResultCode rc = QPGetUserClientSetting(user_, kCustomCreated, value, kCustomCreatedUnits);
    // The failure is translated but not returned. The caller gets S_OK with 0, so an unreadable
    // setting looks the same as one that was never stored.
    TranslateEngineError(rc);
    // The text counts only if the read succeeded: "1" gives 1, while "0", an empty text or a
    // failed read leaves the 0 set above.
    if (rc == 0 && CustomCreatedFromText(value)) *pbCreated = 1;
    return S_OK;
}

}  // namespace qpcp
