/*
 * Moves text, sender, time and conference between the message objects and the engine, turning
 * engine result codes into HRESULTs. On the way out, SetText stores one text in both forms and
 * Send then submits the engine message, so SetText comes first. On the way in, GetText starts from
 * the RTF the engine returns and derives plain text from it when asked. The sender getters fetch a
 * contact handle from the engine and pass it on, either to a text helper that gives its use back
 * or to a new contact object.
 */
#include "client/win32/IMProvider/message.h"

#include <string>

#include "client/win32/IMProvider/conference.h"
#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/engine_text.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/rich_text.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

namespace {

using qpcom::Bstr;

// The buffer for a message text when the engine cannot tell its size.
constexpr uint32_t kDefaultTextUnits = 500;

// A null BSTR counts as empty text, and the length comes from the BSTR itself, so embedded null
// characters survive.
std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

// Gives a contact's use back when it goes.
struct ContactUse {
    // Keep this as a single local and do not copy it: each copy would give the same use back
    // again.
    QPContactHandle contact;
    ~ContactUse()
    {
        if (contact) QPReleaseContact(&contact);
    }
};

}  // namespace

template <class Derived, class Interface>
STDMETHODIMP MessageObject<Derived, Interface>::GetText(QPTextFormat fmt, BSTR* pstrText)
{
    // The format is checked before the pointer. The answer 87 is positive, so SUCCEEDED() accepts
    // it and a caller has to compare the value itself.
    if (fmt != QPFmtPlain && fmt != QPFmtRTF) return kUnknownTextFormat;
    if (pstrText == nullptr) return E_POINTER;
    *pstrText = nullptr;
    uint32_t size = 0;
    // Without a size from the engine, 500 stands in, and the read below is then given 502.
    if (QPGetMessageSize(message_, &size) != 0) size = kDefaultTextUnits;
    Bstr text;
    // A text that cannot be read is answered as none.
    if (FAILED(EngineText(&QPGetMessageText, message_, text.Out(), size + 2))) return S_OK;
    if (fmt == QPFmtRTF) {
        *pstrText = text.Detach();
        return S_OK;
    }
    return qpcom::Guarded([&] { return NewBstr(RtfToPlainText(Text(text.Get())).c_str(), pstrText); });
}

template <class Derived, class Interface>
STDMETHODIMP MessageObject<Derived, Interface>::GetConference(IQPConference** ppConference)
{
    if (ppConference == nullptr) return E_POINTER;
    *ppConference = nullptr;
    // A message without a conference, or an engine failure, still answers S_OK, so the caller must
    // test the pointer for null.
    QPConferenceHandle conference = nullptr;
    if (FAILED(TranslatedResult(QPGetMessageConference(message_, &conference))) || conference == nullptr) return S_OK;
    return ComConference::Make(conference, session_, ppConference);
}

// The template's method bodies live in this .cpp, so other files can link to them only through
// these instantiations. A further message class needs its own line here.
template class MessageObject<ComSendMessage, IQPSendInstantMessage>;
template class MessageObject<ComReceiveMessage, IQPReceiveInstantMessage>;

STDMETHODIMP ComSendMessage::Send() { return TranslatedResult(QPSendMessage(message_)); }

STDMETHODIMP ComSendMessage::SetText(QPTextFormat fmt, BSTR strText)
{
    if (fmt != QPFmtPlain && fmt != QPFmtRTF) return kUnknownTextFormat;
    return qpcom::Guarded([&] {
        // The given text is passed on unchanged in its own format and only the other form is
        // computed: plain "hi" stays the plain text and PlainTextToRtf makes the RTF, while given
        // RTF goes the opposite way.
        const std::wstring given = Text(strText);
        const std::wstring rtf = fmt == QPFmtPlain ? PlainTextToRtf(given) : given;
        const std::wstring plain = fmt == QPFmtPlain ? given : RtfToPlainText(given);
        return TranslatedResult(QPSetMessageTextAndType(message_, rtf.c_str(), plain.c_str(), 0));
    });
}

STDMETHODIMP ComReceiveMessage::GetSenderID(BSTR* pstrSenderID)
{
    if (pstrSenderID == nullptr) return E_POINTER;
    QPContactHandle sender = nullptr;
    // The result is not tested here: the helper takes both the code and the handle, so it can give
    // the contact back on failure too.
    const QPResultCode rc = QPGetSender(message_, &sender);
    return SenderIdText(rc, sender, pstrSenderID);
}

STDMETHODIMP ComReceiveMessage::GetSenderName(BSTR* pstrSenderName)
{
    if (pstrSenderName == nullptr) return E_POINTER;
    QPContactHandle sender = nullptr;
    const QPResultCode rc = QPGetSender(message_, &sender);
    return SenderNameText(rc, sender, true, pstrSenderName);
}

// A time the engine cannot give (or local time cannot take) is answered as 0.
STDMETHODIMP ComReceiveMessage::GetDateTime(DATE* pDate)
{
    if (pDate == nullptr) return E_POINTER;
    uint32_t seconds = 0;
    *pDate = QPGetMessageGMT(message_, &seconds) == 0 ? OleDateFromEngineTime(seconds) : 0;
    return S_OK;
}

STDMETHODIMP ComReceiveMessage::GetSender(IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle sender = nullptr;
    if (FAILED(TranslatedResult(QPGetSender(message_, &sender)))) return E_FAIL;
    return NewContactObject(sender, ppContact);
}

HRESULT SenderIdText(QPResultCode rc, QPContactHandle sender, BSTR* out)
{
    *out = nullptr;
    // Set up before the result is tested, so that every return below gives the contact's use back.
    const ContactUse use{sender};
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    return EngineText(&QPGetContactID, sender, out);
}

HRESULT SenderNameText(QPResultCode rc, QPContactHandle sender, bool withFullName, BSTR* out)
{
    *out = nullptr;
    const ContactUse use{sender};
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    Bstr name;
    HRESULT hr = EngineText(&QPGetContactDisplayName, sender, name.Out());
    // Each fallback runs only if the previous read succeeded but was empty; a failed read ends the
    // chain and its result is returned. With an empty display name and the full name "Ann Lee",
    // the answer is "Ann Lee"; without withFullName the ID form comes next.
    if (SUCCEEDED(hr) && name.Empty() && withFullName) hr = EngineText(&QPGetContactFullName, sender, name.Out());
    if (SUCCEEDED(hr) && name.Empty()) hr = EngineText(&QPGetDisplayContactID, sender, name.Out());
    if (SUCCEEDED(hr)) *out = name.Detach();
    return hr;
}

}  // namespace qpcp
