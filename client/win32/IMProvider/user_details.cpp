// The user object's slots that read or change the logged-in user's own data through the engine:
// identity and names, own presence, rights and limits, password check and change, the client-version
// policy and the archive agent's address. Every engine result goes through the error translation.
#include <array>
#include <utility>
#include <vector>

#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/user.h"
#include "platform/com/com_object.h"

namespace qpcp {

namespace {

// Buffers of the version policy's version and date texts, of its description, and of the archive address.
constexpr uint32_t kVersionUnits = 128;
constexpr uint32_t kDescriptionUnits = 1024;
constexpr uint32_t kArchiveAddressUnits = 40;

// A count and a most of the engine into two outputs, both required; zeros unless the call succeeds.
template <class Read>
HRESULT TranslatedLimits(LONG* total, LONG* most, Read&& read)
{
    if (total == nullptr || most == nullptr) return E_POINTER;
    *total = *most = 0;
    // The engine writes into locals, so whatever a failing read leaves in them never reaches the
    // caller, whose two outputs stay 0.
    uint32_t count = 0, limit = 0;
    const HRESULT hr = TranslatedResult(read(&count, &limit));
    if (FAILED(hr)) return hr;
    *total = static_cast<LONG>(count);
    *most = static_cast<LONG>(limit);
    return S_OK;
}

}  // namespace

STDMETHODIMP ComUser::GetUserID(BSTR* pstrVal)
{
    const HRESULT hr = EngineText(&QPGetUserID, handle_, pstrVal);
    if (SUCCEEDED(hr)) {
        // Kept for the next login of this object; a failure to copy changes nothing the caller sees.
        qpcom::Guarded([&] {
            // The assignment may allocate and so may throw. The result of Guarded is dropped and
            // hr is returned below, so the caller still gets the text the engine gave. When the
            // engine read fails, the earlier userId_ stays.
            userId_ = *pstrVal;
            return S_OK;
        });
    }
    return hr;
}

STDMETHODIMP ComUser::GetDisplayName(BSTR* pstrVal) { return EngineText(&QPGetUserFullName, handle_, pstrVal); }
STDMETHODIMP ComUser::GetFirstName(BSTR* pstrVal) { return EngineText(&QPGetUserFirstName, handle_, pstrVal); }
STDMETHODIMP ComUser::GetLastName(BSTR* pstrVal) { return EngineText(&QPGetUserLastName, handle_, pstrVal); }
// Full name and display name are the same text here, both from QPGetUserFullName, so a change to
// GetDisplayName changes this slot too.
STDMETHODIMP ComUser::GetFullName(BSTR* pstrVal) { return GetDisplayName(pstrVal); }
STDMETHODIMP ComUser::GetDisplayUserID(BSTR* pstrVal) { return EngineText(&QPGetDisplayUserID, handle_, pstrVal); }
STDMETHODIMP ComUser::GetUserDN(BSTR* pstrVal) { return EngineText(&QPGetUserDN, handle_, pstrVal); }

STDMETHODIMP ComUser::GetAvailability(QPPresenceState* pState)
{
    if (pState == nullptr) return E_POINTER;
    uint16_t status = 0;
    // The null buffer and size 0 ask for the status number alone; GetAvailabilityText makes the
    // same engine call with a buffer to get the text.
    const HRESULT hr = TranslatedResult(QPGetUserStatus(handle_, &status, nullptr, 0));
    // The engine's number is mapped to the interface's presence state only on success. On failure
    // *pState keeps what the caller had in it.
    if (SUCCEEDED(hr)) *pState = PresenceFromEngineStatus(status);
    return hr;
}

STDMETHODIMP ComUser::GetAvailabilityText(BSTR* pstrtVal)
{
    // QPGetUserStatus has a status output between the user and the text, so this lambda brings it
    // into the handle, text, size shape that EngineText is given for the name getters. The status
    // is received and dropped. The lambda captures nothing, so it can stand in for a plain
    // function pointer.
    return EngineText(
        [](MM_VOID user, void* text, uint32_t size) {
            uint16_t status = 0;
            return QPGetUserStatus(user, &status, text, size);
        },
        handle_, pstrtVal);
}

STDMETHODIMP ComUser::GetAutoUpdateSettings(BSTR* pstrClientVersion, BSTR* pstrClientDate, BSTR* pstrAvailVersion,
                                            BSTR* pstrAvailDate, BSTR* pstrDescription, LONG* plGraceLogins)
{
    // The order of this array is the order of the engine's text arguments and of `texts` and
    // `made` below. One index means the same text in all of them, and the description must stay
    // last because it alone has the larger buffer.
    const std::array<BSTR*, 5> outs = {pstrClientVersion, pstrClientDate, pstrAvailVersion, pstrAvailDate,
                                       pstrDescription};
    for (BSTR* out : outs)
        if (out == nullptr) return E_POINTER;
    if (plGraceLogins == nullptr) return E_POINTER;
    // Outputs are cleared only after all six pointers have passed, so a call refused with
    // E_POINTER has written nothing.
    for (BSTR* out : outs) *out = nullptr;
    *plGraceLogins = 0;
    return qpcom::Guarded([&] {
        std::array<std::vector<wchar_t>, 5> texts;
        // Indexes 0 to 3 get 128 + 1 = 129 units and index 4 gets 1024 + 1 = 1025. The engine is
        // told 128 and 1024, so the extra zero unit ends the text even if the engine fills all it
        // was offered.
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i].assign((i + 1 < texts.size() ? kVersionUnits : kDescriptionUnits) + 1, L'\0');
        uint16_t grace = 0;
        const HRESULT hr = TranslatedResult(QPGetAutoUpdateSettings(
            handle_, texts[0].data(), kVersionUnits, texts[1].data(), kVersionUnits, texts[2].data(), kVersionUnits,
            texts[3].data(), kVersionUnits, texts[4].data(), kDescriptionUnits, &grace));
        if (FAILED(hr)) return hr;
        // All five strings are made before one is handed out. If the third allocation fails, the
        // first two are still owned by `made`, and the caller sees only null outputs with
        // E_OUTOFMEMORY.
        std::array<qpcom::Bstr, 5> made;
        for (size_t i = 0; i < made.size(); ++i) {
            made[i] = qpcom::Bstr(texts[i].data());
            if (made[i].Get() == nullptr) return E_OUTOFMEMORY;
        }
        // From here nothing can fail. Detach gives each string up to the caller, who must free it.
        for (size_t i = 0; i < made.size(); ++i) *outs[i] = made[i].Detach();
        *plGraceLogins = grace;
        return S_OK;
    });
}

STDMETHODIMP ComUser::CanSearchArchive(LONG* pbCanSearch)
{
    return TranslatedNumber(pbCanSearch, 0, [&](uint32_t* flag) { return QPCanArchiveSearch(handle_, flag); });
}

STDMETHODIMP ComUser::GetContactListLimits(LONG* plTotal, LONG* plMax)
{
    return TranslatedLimits(plTotal, plMax,
                            [&](uint32_t* count, uint32_t* most) { return QPGetContactLimitInfo(handle_, count, most); });
}

STDMETHODIMP ComUser::CanSearch(LONG* pbAllowed)
{
    // The preset is 1, against 0 for CanSearchArchive and CanModifyPassword: a user search counts
    // as allowed until the engine says otherwise.
    return TranslatedNumber(pbAllowed, 1, [&](uint32_t* allowed) { return QPAreUserSearchesAllowed(handle_, allowed); });
}

STDMETHODIMP ComUser::GetContactFolderLimits(LONG* plTotal, LONG* plMax)
{
    return TranslatedLimits(plTotal, plMax,
                            [&](uint32_t* count, uint32_t* most) { return QPGetFolderLimitInfo(handle_, count, most); });
}

STDMETHODIMP ComUser::ValidatePassword(BSTR strPassword)
{
    // The verdict is the engine's result itself, so a refused password comes back as a failed
    // HRESULT and not through an output. No copy of the password is kept in this object.
    return TranslatedResult(QPValidatePassword(handle_, strPassword));
}

STDMETHODIMP ComUser::CanModifyPassword(LONG* pbCanModifyPassword)
{
    return TranslatedNumber(pbCanModifyPassword, 0, [&](uint32_t* flag) { return QPCanModifyPassword(handle_, flag); });
}

STDMETHODIMP ComUser::ChangePassword(BSTR strOldPassword, BSTR strNewPassword)
{
    return TranslatedResult(QPChangePassword(handle_, strOldPassword, strNewPassword));
}

STDMETHODIMP ComUser::GetArchiveServer(BSTR* pstrServer, LONG* plPort)
{
    if (pstrServer == nullptr || plPort == nullptr) return E_POINTER;
    *pstrServer = nullptr;
    *plPort = 0;
    // 41 zeroed units, of which the engine is offered 40, so the address is terminated even when
    // it fills the whole space.
    wchar_t address[kArchiveAddressUnits + 1] = {};
    uint16_t port = 0;
    const HRESULT hr = TranslatedResult(QPGetArchiveAddressPort(handle_, address, kArchiveAddressUnits, &port));
    if (FAILED(hr)) return hr;
    // The port is stored only after the string has been made, so a failure leaves a null server
    // and port 0, never a port without its address.
    if (FAILED(NewBstr(address, pstrServer))) return E_OUTOFMEMORY;
    *plPort = port;
    return S_OK;
}

}  // namespace qpcp
