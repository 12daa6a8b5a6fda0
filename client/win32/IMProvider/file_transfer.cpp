#include "client/win32/IMProvider/file_transfer.h"

#include "client/win32/IMProvider/conference.h"
#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/message.h"

namespace qpcp {

namespace {

// A file name is read into a buffer of this many units.
constexpr uint32_t kNameUnits = 260;

}  // namespace

ComFileTransfer::~ComFileTransfer()
{
    if (file_) QPReleaseFile(&file_);
}

HRESULT ComFileTransfer::Make(QPFileHandle file, QPUserHandle session, IQPFileTransfer** out)
{
    return AdoptHandle<ComFileTransfer>(&QPReleaseFile, E_OUTOFMEMORY, out, file, session);
}

STDMETHODIMP ComFileTransfer::SetName(BSTR bstrText) { return TranslatedResult(QPSetFilename(file_, bstrText)); }

// A conference the engine cannot give leaves the output as it was.
STDMETHODIMP ComFileTransfer::GetConference(IQPConference** ppConference)
{
    if (ppConference == nullptr) return E_POINTER;
    QPConferenceHandle conference = nullptr;
    const QPResultCode rc = QPGetFileConference(file_, &conference);
    if (rc != 0 || conference == nullptr) {
        TranslateEngineError(rc);
        return S_OK;
    }
    return ComConference::Make(conference, session_, ppConference);
}

STDMETHODIMP ComFileTransfer::Send() { return TranslatedResult(QPSendFile(file_)); }

// A name the engine cannot give leaves the output as it was.
STDMETHODIMP ComFileTransfer::GetName(BSTR* pbstrName)
{
    if (pbstrName == nullptr) return E_POINTER;
    BSTR name = nullptr;
    if (SUCCEEDED(EngineText(&QPGetFilename, file_, &name, kNameUnits))) *pbstrName = name;
    return S_OK;
}

STDMETHODIMP ComFileTransfer::GetSize(LONG* plSize)
{
    return TranslatedNumber(plSize, 0, [&](uint32_t* size) { return QPGetFileSize(file_, size); });
}

STDMETHODIMP ComFileTransfer::GetSenderID(BSTR* pstrSenderID)
{
    if (pstrSenderID == nullptr) return E_POINTER;
    QPContactHandle sender = nullptr;
    const QPResultCode rc = QPGetFileSender(file_, &sender);
    return SenderIdText(rc, sender, pstrSenderID);
}

STDMETHODIMP ComFileTransfer::GetSenderName(BSTR* pstrSenderName)
{
    if (pstrSenderName == nullptr) return E_POINTER;
    QPContactHandle sender = nullptr;
    const QPResultCode rc = QPGetFileSender(file_, &sender);
    return SenderNameText(rc, sender, false, pstrSenderName);
}

// The limits are the user's: they are read from the session the offer belongs to.
STDMETHODIMP ComFileTransfer::GetSizeLimits(LONG* plMaxSendSize, LONG* plMaxRecSize)
{
    if (plMaxSendSize == nullptr || plMaxRecSize == nullptr) return E_POINTER;
    uint32_t send = 0;
    uint32_t receive = 0;
    const HRESULT hr = TranslatedResult(QPGetFileSizeLimits(session_, &send, &receive));
    if (SUCCEEDED(hr)) {
        *plMaxSendSize = static_cast<LONG>(send);
        *plMaxRecSize = static_cast<LONG>(receive);
    }
    return hr;
}

}  // namespace qpcp
