// The file-transfer object: one engine file offer behind IQPFileTransfer, an outgoing one made by a
// conference (named with SetName, then sent) or an incoming one from the FileReceived event. The
// object gives its use of the offer back when it goes.
#pragma once

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"

namespace qpcp {

class ComFileTransfer : public qpcom::ComObject<ComFileTransfer, IQPFileTransfer> {
  public:
    // Takes over one use of `file`; `session` is the engine user it belongs to (borrowed), whose file
    // limits GetSizeLimits reads.
    ComFileTransfer(QPFileHandle file, QPUserHandle session) : file_(file), session_(session) {}
    ~ComFileTransfer() override;

    // A new object in *out for one use of `file`; the use is given back when none can be made.
    static HRESULT Make(QPFileHandle file, QPUserHandle session, IQPFileTransfer** out);

    // IQPFileTransfer
    STDMETHODIMP SetName(BSTR bstrText) override;
    STDMETHODIMP GetConference(IQPConference** ppConference) override;
    STDMETHODIMP Send() override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    STDMETHODIMP GetSize(LONG* plSize) override;
    STDMETHODIMP GetSenderID(BSTR* pstrSenderID) override;
    STDMETHODIMP GetSenderName(BSTR* pstrSenderName) override;
    STDMETHODIMP GetSizeLimits(LONG* plMaxSendSize, LONG* plMaxRecSize) override;

  private:
    QPFileHandle file_;
    QPUserHandle session_;
};

}  // namespace qpcp
