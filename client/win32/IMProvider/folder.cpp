/*
 * Puts one engine folder behind a COM object and forwards its calls to the engine. The object owns
 * one use of its handle until it is destroyed. Folders and contacts that the engine hands out are
 * wrapped in new objects that take over their use, while objects passed in by callers are first
 * resolved to engine handles, null for those of other makers. Adding contacts and removing a
 * folder work on an extra use made for the call, so the objects involved keep theirs. Translated
 * engine results leave their cause in the provider's last error.
 */
#include "client/win32/IMProvider/folder.h"

#include <vector>

#include "client/win32/IMProvider/contact.h"
#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/handle_object.h"

namespace qpcp {

namespace {

using qpcom::ComPtr;

// A new use of a handle (QPCopyContact serves contacts and folders alike); null stays null.
MM_VOID NewUse(MM_VOID handle) { return handle != nullptr ? QPCopyContact(handle) : nullptr; }

}  // namespace

// {1AF9F843-96B9-443A-9891-EB090CFB1815}
const IID ComFolder::kOwnIid = {0x1af9f843, 0x96b9, 0x443a, {0x98, 0x91, 0xeb, 0x09, 0x0c, 0xfb, 0x18, 0x15}};

// Takes over the caller's use of `handle`; no new use is made, so the caller must not release it
// afterwards.
ComFolder::ComFolder(QPFolderHandle handle) : handle_(handle) {}

ComFolder::~ComFolder()
{
    if (handle_ != nullptr) QPReleaseFolder(&handle_);
}

HRESULT ComFolder::Make(QPFolderHandle handle, IQPFolder** out)
{
    return AdoptHandle<ComFolder>(&QPReleaseFolder, E_FAIL, out, handle);
}

HRESULT ComFolder::QueryExtra(REFIID iid, void** out)
{
    return AnswerOwnIid(this, iid, out);
}

QPFolderHandle FolderHandleOf(IUnknown* folder)
{
    return OwnHandle<ComFolder>(folder);
}

STDMETHODIMP ComFolder::GetName(BSTR* pstrName) { return EngineText(&QPGetFolderName, handle_, pstrName); }

STDMETHODIMP ComFolder::SetName(BSTR strName) { return TranslatedResult(QPSetFolderName(handle_, strName)); }

STDMETHODIMP ComFolder::GetContactCount(LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    // Refused before the engine is asked, so the last error keeps its earlier value; *plCount is
    // not written either.
    if (handle_ == nullptr) return E_ACCESSDENIED;
    return TranslatedNumber(plCount, 0,
                            [&](uint32_t* count) { return QPGetFolderContactsCount(handle_, 0, count); });
}

STDMETHODIMP ComFolder::GetContact(LONG lIndex, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    if (handle_ == nullptr) return E_ACCESSDENIED;
    QPContactHandle contact = nullptr;
    // The cast lets a negative index through as a large number: -1 becomes 4294967295, and the
    // range check is left to the engine.
    if (FAILED(TranslatedResult(QPGetFolderContact(handle_, static_cast<uint32_t>(lIndex), &contact)))) return E_FAIL;
    return ComContact::Make(contact, ppContact);
}

STDMETHODIMP ComFolder::CreateContact(BSTR strUserID, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    if (FAILED(TranslatedResult(QPCreateFolderContact(handle_, strUserID, &contact)))) return E_FAIL;
    return ComContact::Make(contact, ppContact);
}

STDMETHODIMP ComFolder::AddContact(IQPContact* pContact)
{
    const ComPtr<ComContact> contact = OwnObject<ComContact>(pContact);
    // A separate use for the engine, passed by address because the call may leave a different
    // handle in its place.
    QPContactHandle handle = contact ? NewUse(contact->Handle()) : nullptr;
    const HRESULT hr = TranslatedResult(QPAddFolderContactAndUpdate(handle_, &handle));
    // Runs on failure too: whatever handle is left goes back to the contact object, or is released
    // when there is no object to hold it.
    if (contact)
        contact->TakeBack(handle);
    else if (handle != nullptr)
        QPReleaseContact(&handle);
    return hr;
}

STDMETHODIMP ComFolder::RemoveContact(IQPContact* pContact)
{
    // The borrowed handle is good for this call because the caller holds pContact; null or a
    // foreign object reaches the engine as null.
    return TranslatedResult(QPRemoveFolderContact(handle_, ContactHandleOf(pContact)));
}

STDMETHODIMP ComFolder::GetIsRoot(LONG* pbRoot)
{
    if (pbRoot == nullptr) return E_POINTER;
    uint32_t root = 0;
    // This result is neither recorded nor returned; the 0 above stands when the engine writes
    // nothing.
    QPIsFolderRoot(handle_, &root);
    *pbRoot = static_cast<LONG>(root);
    return S_OK;
}

STDMETHODIMP ComFolder::MoveContact(IQPContact* pContact)
{
    return TranslatedResult(QPMoveFolderContact(handle_, ContactHandleOf(pContact)));
}

STDMETHODIMP ComFolder::GetFolderCount(LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    *plCount = 0;
    if (handle_ == nullptr) return E_ACCESSDENIED;
    return TranslatedNumber(plCount, 0, [&](uint32_t* count) { return QPGetSubFolderCount(handle_, count); });
}

STDMETHODIMP ComFolder::GetFolder(LONG lIndex, IQPFolder** ppFolder)
{
    if (ppFolder == nullptr) return E_POINTER;
    *ppFolder = nullptr;
    if (handle_ == nullptr) return E_ACCESSDENIED;
    QPFolderHandle folder = nullptr;
    if (FAILED(TranslatedResult(QPGetSubFolder(handle_, static_cast<uint32_t>(lIndex), &folder)))) return E_FAIL;
    return Make(folder, ppFolder);
}

STDMETHODIMP ComFolder::CreateFolder(BSTR strName, IQPFolder** ppFolder)
{
    if (ppFolder == nullptr) return E_POINTER;
    *ppFolder = nullptr;
    QPFolderHandle folder = nullptr;
    if (FAILED(TranslatedResult(QPCreateFolder(handle_, strName, -1, &folder)))) return E_FAIL;
    return Make(folder, ppFolder);
}

STDMETHODIMP ComFolder::RemoveFolder(IQPFolder* pFolder)
{
    // The engine gives up the use it is handed when the folder goes: a use of this call's own, so that
    // every folder object keeps its use until it is released.
    QPFolderHandle removed = NewUse(FolderHandleOf(pFolder));
    const HRESULT hr = TranslatedResult(QPRemoveFolder(&removed));
    if (removed != nullptr) QPReleaseFolder(&removed);
    return hr;
}

STDMETHODIMP ComFolder::GetExpanded(LONG* pbExpanded)
{
    if (pbExpanded == nullptr) return E_POINTER;
    uint32_t status = 0;
    // The method returns S_OK even when the engine fails; the caller can learn of it only from the
    // last error.
    TranslateEngineError(QPGetFolderStatus(handle_, &status));
    *pbExpanded = ExpandedFromFolderStatus(status) ? 1 : 0;
    return S_OK;
}

STDMETHODIMP ComFolder::SetExpanded(LONG bExpanded)
{
    TranslateEngineError(QPSetFolderStatus(handle_, FolderStatusForExpanded(bExpanded != 0)));
    return S_OK;
}

STDMETHODIMP ComFolder::GetSequence(LONG* plSequence)
{
    // Positions are signed, so the engine writes through an int32_t here instead of the uint32_t
    // used for counts.
    return TranslatedNumber<int32_t>(
        plSequence, 0, [&](int32_t* sequence) { return QPGetFolderSequence(handle_, sequence); });
}

STDMETHODIMP ComFolder::SetSequence(LONG lSequence)
{
    return TranslatedResult(QPSetFolderSequence(handle_, static_cast<int32_t>(lSequence)));
}

STDMETHODIMP ComFolder::AddMultipleContacts(IQPContact** pContacts, LONG lCount)
{
    // A null array is accepted with a count of 0.
    if (lCount < 0 || (pContacts == nullptr && lCount > 0)) return E_INVALIDARG;
    return qpcom::Guarded([&] {
        const auto count = static_cast<size_t>(lCount);
        // One use of each contact's handle, then the terminating 0.
        std::vector<ComPtr<ComContact>> contacts(count);
        std::vector<QPContactHandle> handles(count + 1, nullptr);
        for (size_t i = 0; i < count; ++i) {
            contacts[i] = OwnObject<ComContact>(pContacts[i]);
            // Slots are not closed up: for two objects of which the second is foreign, the engine
            // gets {h0, null, null} with a count of 2.
            if (contacts[i]) handles[i] = NewUse(contacts[i]->Handle());
        }
        const HRESULT hr =
            TranslatedResult(QPAddMultipleContacts(handle_, handles.data(), static_cast<uint32_t>(count)));
        for (size_t i = 0; i < count; ++i) {
            // Every slot is settled whether or not the engine call succeeded, since each use made
            // above needs an owner.
            if (contacts[i])
                contacts[i]->TakeBack(handles[i]);
            else if (handles[i] != nullptr)
                QPReleaseContact(&handles[i]);
        }
        return hr;
    });
}

STDMETHODIMP ComFolder::MoveContactAt(IQPContact* pContact, LONG lSequence)
{
    return TranslatedResult(
        QPMoveFolderContactToPosition(handle_, ContactHandleOf(pContact), static_cast<int32_t>(lSequence)));
}

}  // namespace qpcp
