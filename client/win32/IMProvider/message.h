// The message objects: an outgoing message (IQPSendInstantMessage) made by a conference, filled with
// SetText and sent, and an incoming one (IQPReceiveInstantMessage) that the provider events hand out.
// Each wraps one engine message, released when the object goes, and answers IUnknown and its own
// interface only (IQPInstantMessage is reached through its first slots). A message's text is held by
// the engine twice: as RTF (the text the engine returns) and as plain text.
#pragma once

#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"

namespace qpcp {

// The plain number (not an HRESULT) GetText and SetText answer for a format that is neither plain nor RTF.
inline constexpr HRESULT kUnknownTextFormat = 87;

// The methods both message objects share.
template <class Derived, class Interface>
class MessageObject : public qpcom::ComObject<Derived, Interface> {
  public:
    // Takes over one use of `message`; `session` is the engine user it belongs to (borrowed).
    MessageObject(QPMessageHandle message, QPUserHandle session) : message_(message), session_(session) {}
    ~MessageObject() override
    {
        if (message_) QPReleaseMessage(&message_);
    }

    // A new object in *out for one use of `message`; the use is given back when none can be made.
    template <class Out>
    static HRESULT Make(QPMessageHandle message, QPUserHandle session, Out** out)
    {
        return AdoptHandle<Derived>(&QPReleaseMessage, E_OUTOFMEMORY, out, message, session);
    }

    STDMETHODIMP GetText(QPTextFormat fmt, BSTR* pstrText) override;
    STDMETHODIMP GetConference(IQPConference** ppConference) override;

  protected:
    QPMessageHandle message_;
    QPUserHandle session_;
};

class ComSendMessage : public MessageObject<ComSendMessage, IQPSendInstantMessage> {
  public:
    using MessageObject::MessageObject;
    STDMETHODIMP Send() override;
    STDMETHODIMP SetText(QPTextFormat fmt, BSTR strText) override;
};

class ComReceiveMessage : public MessageObject<ComReceiveMessage, IQPReceiveInstantMessage> {
  public:
    using MessageObject::MessageObject;
    STDMETHODIMP GetSenderID(BSTR* pstrSenderID) override;
    STDMETHODIMP GetSenderName(BSTR* pstrSenderName) override;
    STDMETHODIMP GetDateTime(DATE* pDate) override;
    STDMETHODIMP GetSender(IQPContact** ppContact) override;
};

// A sender contact (from QPGetSender or QPGetFileSender, whose result is `rc`) as a text, the contact's
// use given back: its user ID, or its shown name (the display name, else with `withFullName` the full
// name, else the display form of its ID). A failure is translated and gives E_FAIL.
HRESULT SenderIdText(QPResultCode rc, QPContactHandle sender, BSTR* out);
HRESULT SenderNameText(QPResultCode rc, QPContactHandle sender, bool withFullName, BSTR* out);

}  // namespace qpcp
