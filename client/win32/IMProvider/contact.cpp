/*
 * Answers COM questions about a contact from the engine handle the object holds. Most texts take
 * one path: an engine getter is passed to EngineText, which produces the caller's BSTR. Presence,
 * custom properties and the parent folder need their own buffers or objects and are handled in
 * place. The handle is fixed at construction except through TakeBack, which may swap it for
 * another, so later calls then speak of the new one.
 */
#include "client/win32/IMProvider/contact.h"

#include <utility>

#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/folder.h"
#include "client/win32/IMProvider/handle_object.h"

namespace qpcp {

namespace {

// The buffer of each property name and value.
constexpr uint32_t kPropertyUnits = 300;

}  // namespace

// {D87C30CA-81D4-4E9B-BA4A-5465B5380D73}
const IID ComContact::kOwnIid = {
    0xd87c30ca, 0x81d4, 0x4e9b, {0xba, 0x4a, 0x54, 0x65, 0xb5, 0x38, 0x0d, 0x73}};

ComContact::ComContact(QPContactHandle handle) : handle_(handle) {}

ComContact::~ComContact()
{
    if (handle_ != nullptr) QPReleaseContact(&handle_);
}

HRESULT ComContact::Make(QPContactHandle handle, IQPContact** out)
{
    // Unlike the conference object, a contact that cannot be made is reported as E_FAIL, not as
    // E_OUTOFMEMORY.
    return AdoptHandle<ComContact>(&QPReleaseContact, E_FAIL, out, handle);
}

void ComContact::TakeBack(QPContactHandle copy)
{
    if (copy == nullptr) return;
    // The same handle means that two uses of it are held, the copy's and the object's own.
    // Releasing the copy leaves the object with exactly one.
    if (copy == handle_) {
        QPReleaseContact(&copy);
        return;
    }
    // The new handle is stored before the old one is released, so the member does not point at a
    // handle already given back. The object now owns the use that came with `copy`.
    QPContactHandle old = std::exchange(handle_, copy);
    if (old != nullptr) QPReleaseContact(&old);
}

HRESULT ComContact::QueryExtra(REFIID iid, void** out)
{
    return AnswerOwnIid(this, iid, out);
}

STDMETHODIMP ComContact::GetUserID(BSTR* pstrVal) { return EngineText(&QPGetContactID, handle_, pstrVal); }

STDMETHODIMP ComContact::GetDisplayName(BSTR* pstrVal)
{
    return EngineText(&QPGetContactDisplayName, handle_, pstrVal);
}

STDMETHODIMP ComContact::SetDisplayName(BSTR pstrVal)
{
    return TranslatedResult(QPSetContactDisplayName(handle_, pstrVal));
}

STDMETHODIMP ComContact::GetFirstName(BSTR* pstrVal) { return EngineText(&QPGetContactFirstName, handle_, pstrVal); }
STDMETHODIMP ComContact::GetLastName(BSTR* pstrVal) { return EngineText(&QPGetContactLastName, handle_, pstrVal); }
STDMETHODIMP ComContact::GetFullName(BSTR* pstrVal) { return EngineText(&QPGetContactFullName, handle_, pstrVal); }

STDMETHODIMP ComContact::GetDisplayUserID(BSTR* pstrVal)
{
    return EngineText(&QPGetDisplayContactID, handle_, pstrVal);
}

STDMETHODIMP ComContact::GetAvailability(QPPresenceState* pState)
{
    if (pState == nullptr) return E_POINTER;
    if (handle_ == nullptr) return E_FAIL;
    uint16_t status = 0;
    // The null buffer of length 0 asks for the status number alone; GetAvailabilityText makes the
    // same call with a buffer. The caller's state is written only on success.
    const HRESULT hr = TranslatedResult(QPGetContactStatus(handle_, &status, nullptr, 0));
    if (SUCCEEDED(hr)) *pState = PresenceFromContactStatus(status);
    return hr;
}

STDMETHODIMP ComContact::GetAvailabilityText(BSTR* pstrtVal)
{
    if (pstrtVal == nullptr) return E_POINTER;
    *pstrtVal = nullptr;
    if (handle_ == nullptr) return E_FAIL;
    // The buffer holds 256 units, terminator included, and starts cleared, so a contact for which
    // the engine writes no text yields an empty string.
    wchar_t text[256] = {};
    uint16_t status = 0;
    const HRESULT hr = TranslatedResult(QPGetContactStatus(handle_, &status, text, 256));
    if (FAILED(hr)) return hr;
    return NewBstr(text, pstrtVal);
}

STDMETHODIMP ComContact::GetProperties(LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    uint32_t count = 0;
    // The engine's result is not looked at: the count starts at 0, so a call that writes nothing
    // reports no properties with S_OK.
    QPGetPropertyCount(handle_, &count);
    *plCount = static_cast<LONG>(count);
    return S_OK;
}

STDMETHODIMP ComContact::GetProperty(LONG lIndex, BSTR* pstrName, BSTR* pstrValue)
{
    if (pstrName == nullptr || pstrValue == nullptr) return E_POINTER;
    *pstrName = *pstrValue = nullptr;
    wchar_t name[kPropertyUnits] = {}, value[kPropertyUnits] = {};
    // A failed read (an index past the end) leaves both texts empty.
    if (QPGetProperty(handle_, static_cast<uint32_t>(lIndex), name, kPropertyUnits, value, kPropertyUnits) != 0)
        name[0] = value[0] = L'\0';
    if (FAILED(NewBstr(name, pstrName))) return E_OUTOFMEMORY;
    if (FAILED(NewBstr(value, pstrValue))) {
        // The caller gets both texts or neither. The name already made is freed and its output set
        // back to null, so that a caller who cleans up after the failure does not free it twice.
        SysFreeString(std::exchange(*pstrName, nullptr));
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP ComContact::GetParentFolder(IQPFolder** ppFolder)
{
    if (ppFolder == nullptr) return E_POINTER;
    *ppFolder = nullptr;
    QPFolderHandle folder = nullptr;
    // The specific engine failure becomes E_FAIL here, and the folder output stays null.
    if (FAILED(TranslatedResult(QPGetParentFolder(handle_, &folder)))) return E_FAIL;
    return ComFolder::Make(folder, ppFolder);
}

// Approval is not offered: the argument is ignored and the engine is not called.
STDMETHODIMP ComContact::ApproveContactAdd(LONG) { return E_NOTIMPL; }

STDMETHODIMP ComContact::IsInContactList(LONG* pbIs)
{
    // The engine's answer is passed on as a number, and S_OK says only that the output pointer was
    // usable.
    if (pbIs == nullptr) return E_POINTER;
    *pbIs = static_cast<LONG>(QPIsContactAttached(handle_));
    return S_OK;
}

STDMETHODIMP ComContact::GetTitle(BSTR* pstrVal) { return EngineText(&QPGetContactTitle, handle_, pstrVal); }

STDMETHODIMP ComContact::GetDepartment(BSTR* pstrVal)
{
    return EngineText(&QPGetContactDepartment, handle_, pstrVal);
}

STDMETHODIMP ComContact::GetEMailAddress(BSTR* pstrVal)
{
    return EngineText(&QPGetContactInternetEMailAddress, handle_, pstrVal);
}

STDMETHODIMP ComContact::GetSequence(LONG* plSequence)
{
    // The sequence is a signed number in the engine, hence the explicit int32_t; SetSequence
    // narrows to the same type on the way in.
    return TranslatedNumber<int32_t>(
        plSequence, 0, [&](int32_t* sequence) { return QPGetContactSequence(handle_, sequence); });
}

STDMETHODIMP ComContact::SetSequence(LONG lSequence)
{
    return TranslatedResult(QPSetContactSequence(handle_, static_cast<int32_t>(lSequence)));
}

STDMETHODIMP ComContact::GetUserDN(BSTR* pstrVal) { return EngineText(&QPGetContactDN, handle_, pstrVal); }

STDMETHODIMP ComContact::GetIPAddress(BSTR* pstrAddress)
{
    if (pstrAddress == nullptr) return E_POINTER;
    *pstrAddress = nullptr;
    // A missing handle is answered before the engine is asked, with the output already null, as in
    // GetAvailabilityText.
    if (handle_ == nullptr) return E_FAIL;
    return EngineText(&QPGetContactAddress, handle_, pstrAddress);
}

}  // namespace qpcp
