// The contact, folder, conversation and message automation objects.
#include "client/win32/imclient/automation_objects.h"

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_main.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

CModuleLockHolder::CModuleLockHolder()
{
    CClientModule::Global().Lock();
}

CModuleLockHolder::~CModuleLockHolder()
{
    CClientModule::Global().Unlock();
}

BSTR CopyText(BSTR text)
{
    return text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
}

std::wstring BstrText(BSTR text)
{
    return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

HRESULT GiveText(const std::wstring& text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

namespace {

// A caller's copy of a provider text (null stays null).
HRESULT Give(const qpcom::Bstr& text, BSTR* out)
{
    *out = CopyText(text.Get());
    return *out == nullptr && text.Get() != nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT Give(const std::wstring& text, BSTR* out)
{
    return GiveText(text, out);
}

bool IsClientPresence(long state)
{
    switch (state) {
    case QPCPrsInvalid:
    case QPCPrsOffline:
    case QPCPrsUnknown:
    case QPCPrsBusy:
    case QPCPrsAway:
    case QPCPrsIdle:
    case QPCPrsAvailable: return true;
    default: return false;
    }
}

}  // namespace

CConversationWnd* OpenConversationWindow(CConversationWnd* window)
{
    if (window == nullptr) return nullptr;
    // Compared by address only: a closed window's object may already be gone.
    for (CConversationWnd* open : CConversationList::Global().LiveWindows())
        if (open == window) return open;
    return nullptr;
}

// Contacts.

template <class Getter>
HRESULT CQPCContact::Text(BSTR* out, Getter getter)
{
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (!contact_) return E_FAIL;
    return qpcom::Guarded([&] { return Give(getter(contact_.Get()), out); });
}

STDMETHODIMP CQPCContact::GetAvailability(QPCPresenceState* state, BSTR* status)
{
    if (state == nullptr || status == nullptr) return E_INVALIDARG;
    if (!contact_) return E_FAIL;
    return qpcom::Guarded([&] {
        const QPPresenceState provider = wrap::GetAvailability(contact_.Get());
        std::wstring text = GetContactAvailabilityText(contact_.Get()).Text();
        // The provider's blocked state (no client value) passes as it is, with the text obtained.
        *state = static_cast<QPCPresenceState>(provider);
        if (IsClientPresence(provider) && text.empty()) text = LoadResString(AvailabilityTextId(provider));
        return Give(text, status);
    });
}

STDMETHODIMP CQPCContact::GetDisplayName(BSTR* name)
{
    return Text(name, [](IQPContact* c) { return GetContactDisplayName(c); });
}
STDMETHODIMP CQPCContact::GetUserID(BSTR* userId)
{
    return Text(userId, [](IQPContact* c) { return wrap::GetUserID(c); });
}
STDMETHODIMP CQPCContact::GetUserDN(BSTR* dn)
{
    return Text(dn, [](IQPContact* c) { return wrap::GetUserDN(c); });
}
STDMETHODIMP CQPCContact::GetFirstName(BSTR* name)
{
    return Text(name, [](IQPContact* c) { return wrap::GetFirstName(c); });
}
STDMETHODIMP CQPCContact::GetLastName(BSTR* name)
{
    return Text(name, [](IQPContact* c) { return wrap::GetLastName(c); });
}
STDMETHODIMP CQPCContact::GetFullName(BSTR* name)
{
    return Text(name, [](IQPContact* c) { return wrap::GetFullName(c); });
}
STDMETHODIMP CQPCContact::GetTitle(BSTR* value)
{
    return Text(value, [](IQPContact* c) { return wrap::GetTitle(c); });
}
STDMETHODIMP CQPCContact::GetDepartment(BSTR* value)
{
    return Text(value, [](IQPContact* c) { return wrap::GetDepartment(c); });
}
STDMETHODIMP CQPCContact::GetEMailAddress(BSTR* value)
{
    return Text(value, [](IQPContact* c) { return wrap::GetEMailAddress(c); });
}
STDMETHODIMP CQPCContact::GetIPAddress(BSTR* address)
{
    return Text(address, [](IQPContact* c) { return wrap::GetIPAddress(c); });
}

STDMETHODIMP CQPCContact::GetAdditionalPropertyCount(LONG* count)
{
    if (count == nullptr) return E_INVALIDARG;
    if (!contact_) return E_FAIL;
    return qpcom::Guarded([&] {
        *count = wrap::GetProperties(contact_.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCContact::GetAdditionalProperty(LONG index, BSTR* name, BSTR* value)
{
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    *name = nullptr;
    *value = nullptr;
    if (!contact_) return E_FAIL;
    return contact_->GetProperty(index, name, value);
}

STDMETHODIMP CQPCContact::GetParentFolder(IQPCFolder** folder)
{
    if (folder == nullptr) return E_INVALIDARG;
    *folder = nullptr;
    if (!contact_) return E_FAIL;
    qpcom::ComPtr<IQPFolder> parent;
    const HRESULT hr = contact_->GetParentFolder(parent.Out());
    if (FAILED(hr) || !parent) return hr;
    return HandOut(CQPCFolder::Create(parent.Get()), folder);
}

// Folders.

STDMETHODIMP CQPCFolder::GetName(BSTR* name)
{
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    if (!folder_) return E_FAIL;
    return qpcom::Guarded([&] { return Give(wrap::GetName(folder_.Get()), name); });
}

STDMETHODIMP CQPCFolder::GetFolderCount(LONG* count)
{
    if (count == nullptr) return E_INVALIDARG;
    if (!folder_) return E_FAIL;
    return qpcom::Guarded([&] {
        *count = wrap::GetFolderCount(folder_.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCFolder::GetFolder(LONG index, IQPCFolder** folder)
{
    if (folder == nullptr) return E_INVALIDARG;
    *folder = nullptr;
    if (!folder_) return E_FAIL;
    qpcom::ComPtr<IQPFolder> child;
    const HRESULT hr = folder_->GetFolder(index, child.Out());
    if (FAILED(hr)) return hr;
    if (!child) return E_FAIL;
    return HandOut(CQPCFolder::Create(child.Get()), folder);
}

STDMETHODIMP CQPCFolder::GetContactCount(LONG* count)
{
    if (count == nullptr) return E_INVALIDARG;
    if (!folder_) return E_FAIL;
    return qpcom::Guarded([&] {
        *count = wrap::GetContactCount(folder_.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCFolder::GetContact(LONG index, IQPCContact** contact)
{
    if (contact == nullptr) return E_INVALIDARG;
    *contact = nullptr;
    if (index < 0) return E_INVALIDARG;
    if (!folder_) return E_FAIL;
    qpcom::ComPtr<IQPContact> found;
    const HRESULT hr = folder_->GetContact(index, found.Out());
    if (FAILED(hr) || !found) return hr;
    return HandOut(CQPCContact::Create(found.Get()), contact);
}

STDMETHODIMP CQPCFolder::GetExpanded(LONG* expanded)
{
    if (!folder_) return E_FAIL;
    if (expanded == nullptr) return E_INVALIDARG;
    return qpcom::Guarded([&] {
        *expanded = CClientFacade::IsFolderExpanded(wrap::GetName(folder_.Get()).Text());
        return S_OK;
    });
}

STDMETHODIMP CQPCFolder::GetIsRoot(LONG* root)
{
    if (!folder_) return E_FAIL;
    if (root == nullptr) return E_INVALIDARG;
    return qpcom::Guarded([&] {
        *root = wrap::GetIsRoot(folder_.Get());
        return S_OK;
    });
}

// Conversations.

CQPCConversation* CQPCConversation::InitFromWindow(CConversationWnd* window)
{
    CQPCConversation* object = Create();
    if (object != nullptr) {
        object->window_ = window;
        object->conference_ = window != nullptr ? window->Conference() : nullptr;
    }
    return object;
}

CQPCConversation* CQPCConversation::InitFromInvitation(IQPConference* conference)
{
    CQPCConversation* object = Create();
    if (object != nullptr) {
        object->conference_ = conference;
        object->invitation_ = true;
    }
    return object;
}

CQPCConversation* CQPCConversation::InitFromConference(IQPConference* conference)
{
    CQPCConversation* object = Create();
    if (object != nullptr) object->conference_ = conference;
    return object;
}

CConversationWnd* CQPCConversation::ResolveWindow()
{
    CConversationWnd* open = OpenConversationWindow(window_);
    if (!conference_ && open != nullptr) conference_ = open->Conference();
    if (open == nullptr && conference_) open = CConversationList::Global().FindByConference(conference_.Get());
    window_ = open;
    return open;
}

template <class Body>
HRESULT CQPCConversation::WithWindow(Body body)
{
    return qpcom::Guarded([&] {
        CConversationWnd* window = ResolveWindow();
        if (window == nullptr) return E_FAIL;
        return body(window);
    });
}

STDMETHODIMP CQPCConversation::SendInstantMessage(QPCTextFormat, BSTR text)
{
    return WithWindow([&](CConversationWnd* window) {
        window->SetComposeText(BstrText(text));
        window->SendComposedMessage();
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::IsInvitation(LONG* invitation)
{
    if (invitation == nullptr) return E_INVALIDARG;
    *invitation = invitation_ ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CQPCConversation::Join()
{
    if (!invitation_ || !conference_) return E_FAIL;
    if (CClientFacade* facade = CClientFacade::Current()) facade->JoinConversation(conference_.Get());
    return S_OK;
}

STDMETHODIMP CQPCConversation::Reject()
{
    if (!invitation_ || !conference_) return E_FAIL;
    if (CClientFacade* facade = CClientFacade::Current()) facade->RejectConversation(conference_.Get());
    return S_OK;
}

STDMETHODIMP CQPCConversation::GetName(BSTR* name)
{
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    if (!conference_) return E_FAIL;
    return qpcom::Guarded([&] { return Give(wrap::GetName(conference_.Get()), name); });
}

STDMETHODIMP CQPCConversation::IsLogged(LONG* logged)
{
    if (logged == nullptr) return E_INVALIDARG;
    if (!conference_) return E_FAIL;
    return qpcom::Guarded([&] {
        *logged = wrap::IsLogged(conference_.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::GetParticipantCount(LONG* count)
{
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    if (!conference_) return E_FAIL;
    return qpcom::Guarded([&] {
        *count = wrap::GetParticipantCount(conference_.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::GetParticipant(LONG index, IQPCContact** contact)
{
    if (contact == nullptr) return E_INVALIDARG;
    *contact = nullptr;
    if (!conference_) return E_FAIL;
    qpcom::ComPtr<IQPContact> found;
    const HRESULT hr = conference_->GetParticipant(index, found.Out());
    if (FAILED(hr) || !found) return hr;
    return HandOut(CQPCContact::Create(found.Get()), contact);
}

STDMETHODIMP CQPCConversation::Invite(BSTR userId)
{
    return WithWindow([&](CConversationWnd* window) {
        PostMessageW(window->Handle(), WM_COMMAND, ID_CONV_INVITE, 0);
        if (CClientSession::Global().GetUser() == nullptr) return E_FAIL;
        const auto contact = qpcom::ComPtr<IQPContact>::Adopt(CClientSession::Global().LookupUser(BstrText(userId).c_str()));
        if (!contact) return E_INVALIDARG;
        window->InviteUser(contact.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::Close()
{
    return WithWindow([](CConversationWnd* window) {
        window->Close();
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::OpenSavedConversation(BSTR fileName)
{
    return WithWindow([&](CConversationWnd* window) {
        if (SysStringLen(fileName) == 0)
            PostMessageW(window->Handle(), WM_COMMAND, ID_CONV_OPEN, 0);
        else
            window->OpenSavedConversation(BstrText(fileName).c_str());
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::SaveConversation(BSTR fileName)
{
    return WithWindow([&](CConversationWnd* window) {
        if (SysStringLen(fileName) == 0)
            PostMessageW(window->Handle(), WM_COMMAND, ID_CONV_SAVE_AS, 0);
        else
            window->SaveConversation(BstrText(fileName).c_str());
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::PrintConversation()
{
    return WithWindow([](CConversationWnd* window) {
        PostMessageW(window->Handle(), WM_COMMAND, ID_CONV_PRINT, 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::ShowControlPanel(LONG show)
{
    return WithWindow([&](CConversationWnd* window) {
        window->ShowControlPanel(show != 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::ShowToolbar(LONG show)
{
    return WithWindow([&](CConversationWnd* window) {
        window->ShowToolbar(show != 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::ShowTimestamp(LONG show)
{
    return WithWindow([&](CConversationWnd* window) {
        window->ShowTimestamp(show != 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::FontDlg()
{
    return WithWindow([](CConversationWnd* window) {
        PostMessageW(window->Handle(), WM_COMMAND, ID_CONV_FONT, 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::AlwaysOnTop(LONG top)
{
    return WithWindow([&](CConversationWnd* window) {
        window->SetAlwaysOnTop(top != 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::InviteDlg()
{
    return WithWindow([](CConversationWnd* window) {
        PostMessageW(window->Handle(), WM_COMMAND, ID_CONV_INVITE, 0);
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::GetComposeText(QPCTextFormat, BSTR* text)
{
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    return WithWindow([&](CConversationWnd* window) { return Give(window->GetComposeText(), text); });
}

STDMETHODIMP CQPCConversation::SetComposeText(QPCTextFormat, BSTR text)
{
    return WithWindow([&](CConversationWnd* window) {
        window->SetComposeText(BstrText(text));
        return S_OK;
    });
}

STDMETHODIMP CQPCConversation::GetTranscript(BSTR* text)
{
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    return WithWindow([&](CConversationWnd* window) { return Give(window->GetTranscriptText(), text); });
}

// Messages.

CConversationWnd* CQPCInstantMessage::OpenWindow() const
{
    return OpenConversationWindow(window_);
}

STDMETHODIMP CQPCInstantMessage::GetText(QPCTextFormat format, BSTR* text)
{
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    return qpcom::Guarded([&] {
        if (message_) return Give(wrap::GetText(message_.Get(), static_cast<QPTextFormat>(format)), text);
        if (CConversationWnd* window = OpenWindow()) return Give(window->GetComposeText(), text);
        return S_OK;
    });
}

STDMETHODIMP CQPCInstantMessage::GetConversation(IQPCConversation** conversation)
{
    if (conversation == nullptr) return E_INVALIDARG;
    *conversation = nullptr;
    CConversationWnd* window = OpenWindow();
    if (window == nullptr) return E_FAIL;
    return HandOut(CQPCConversation::InitFromWindow(window), conversation);
}

STDMETHODIMP CQPCInstantMessage::GetDateTime(DATE* date)
{
    if (date == nullptr) return E_INVALIDARG;
    *date = 0.0;
    if (!message_) return E_FAIL;
    return qpcom::Guarded([&] {
        *date = wrap::GetDateTime(message_.Get());
        return S_OK;
    });
}

STDMETHODIMP CQPCInstantMessage::GetSenderID(BSTR* userId)
{
    if (userId == nullptr) return E_INVALIDARG;
    *userId = nullptr;
    if (!message_) return E_FAIL;
    return qpcom::Guarded([&] { return Give(wrap::GetSenderID(message_.Get()), userId); });
}

}  // namespace qpcl
