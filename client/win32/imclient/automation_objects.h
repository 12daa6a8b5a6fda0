// The small automation objects that QPClient and its events hand out: CQPCContact on a provider contact,
// CQPCFolder on a provider folder, CQPCConversation on a conversation window and/or conference, and
// CQPCInstantMessage on a message received or being sent. A new object for every hand-out, created with
// one reference for the receiver; each holds the client's module lock while it lives and its own
// references to the provider objects. A conversation or message object never uses a window that has
// closed: it looks its conference's open window up again. Main thread.
#pragma once

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>

#include <string>

#include "VardenQuillpostClient.h"
#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

// The conversation object's table: the library's 21 methods, then the transcript, which late-bound
// callers do not see (it has no DISPID).
struct IQPCConversationWithTranscript : public IQPCConversation {
    virtual HRESULT STDMETHODCALLTYPE GetTranscript(BSTR* text) = 0;
};
__CRT_UUID_DECL(IQPCConversationWithTranscript, 0x4184f6b0, 0x5302, 0x11d6, 0x82, 0xf4, 0x00, 0xb0, 0xd0, 0x11,
                0x98, 0x2f)

namespace qpcl {

class CConversationWnd;

// Holds the client's module lock for as long as it lives.
class CModuleLockHolder {
  public:
    CModuleLockHolder();
    ~CModuleLockHolder();
    CModuleLockHolder(const CModuleLockHolder&) = delete;
    CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};

// What the automation objects share: IUnknown, their dual interface and IDispatch (the same table),
// dispatch through the program's type library, and the module lock.
template <class Derived, class Dual>
class CAutomationObject : public qpcom::ComObject<Derived, qpcom::DispatchThroughTypeInfo<Dual>> {
  public:
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        if (iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(static_cast<Dual*>(this));
        this->AddRef();
        return S_OK;
    }

  private:
    CModuleLockHolder lock_;
};

// A new copy of `text` for a caller (null for null).
BSTR CopyText(BSTR text);
// The text of an input BSTR (null is empty).
std::wstring BstrText(BSTR text);
// A caller's copy of `text` in *out; E_OUTOFMEMORY when it cannot be made.
HRESULT GiveText(const std::wstring& text, BSTR* out);

class CQPCContact : public CAutomationObject<CQPCContact, IQPCContact> {
  public:
    explicit CQPCContact(IQPContact* contact) : contact_(contact) {}
    // Takes `contact` (a reference of its own) in place of the one held.
    void SetContact(IQPContact* contact) { contact_ = contact; }

    STDMETHODIMP GetAvailability(QPCPresenceState* state, BSTR* status) override;
    STDMETHODIMP GetDisplayName(BSTR* name) override;
    STDMETHODIMP GetUserID(BSTR* userId) override;
    STDMETHODIMP GetUserDN(BSTR* dn) override;
    STDMETHODIMP GetFirstName(BSTR* name) override;
    STDMETHODIMP GetLastName(BSTR* name) override;
    STDMETHODIMP GetFullName(BSTR* name) override;
    STDMETHODIMP GetTitle(BSTR* value) override;
    STDMETHODIMP GetDepartment(BSTR* value) override;
    STDMETHODIMP GetEMailAddress(BSTR* value) override;
    STDMETHODIMP GetAdditionalPropertyCount(LONG* count) override;
    STDMETHODIMP GetAdditionalProperty(LONG index, BSTR* name, BSTR* value) override;
    STDMETHODIMP GetParentFolder(IQPCFolder** folder) override;
    STDMETHODIMP GetIPAddress(BSTR* address) override;

  private:
    template <class Getter>
    HRESULT Text(BSTR* out, Getter getter);

    qpcom::ComPtr<IQPContact> contact_;
};

class CQPCFolder : public CAutomationObject<CQPCFolder, IQPCFolder> {
  public:
    explicit CQPCFolder(IQPFolder* folder) : folder_(folder) {}
    void SetFolder(IQPFolder* folder) { folder_ = folder; }

    STDMETHODIMP GetName(BSTR* name) override;
    STDMETHODIMP GetFolderCount(LONG* count) override;
    STDMETHODIMP GetFolder(LONG index, IQPCFolder** folder) override;
    STDMETHODIMP GetContactCount(LONG* count) override;
    STDMETHODIMP GetContact(LONG index, IQPCContact** contact) override;
    STDMETHODIMP GetExpanded(LONG* expanded) override;
    STDMETHODIMP GetIsRoot(LONG* root) override;

  private:
    qpcom::ComPtr<IQPFolder> folder_;
};

class CQPCConversation : public CAutomationObject<CQPCConversation, IQPCConversationWithTranscript> {
  public:
    // On an open window (its conference taken when it has one), on an invitation's conference
    // (IsInvitation 1), or on a conference whose window is looked up when needed.
    static CQPCConversation* InitFromWindow(CConversationWnd* window);
    static CQPCConversation* InitFromInvitation(IQPConference* conference);
    static CQPCConversation* InitFromConference(IQPConference* conference);

    // The open window of this conversation, or null: the cached window while it is open, else the open
    // window of the conference.
    CConversationWnd* ResolveWindow();

    STDMETHODIMP SendInstantMessage(QPCTextFormat format, BSTR text) override;
    STDMETHODIMP IsInvitation(LONG* invitation) override;
    STDMETHODIMP Join() override;
    STDMETHODIMP Reject() override;
    STDMETHODIMP GetName(BSTR* name) override;
    STDMETHODIMP IsLogged(LONG* logged) override;
    STDMETHODIMP GetParticipantCount(LONG* count) override;
    STDMETHODIMP GetParticipant(LONG index, IQPCContact** contact) override;
    STDMETHODIMP Invite(BSTR userId) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP OpenSavedConversation(BSTR fileName) override;
    STDMETHODIMP SaveConversation(BSTR fileName) override;
    STDMETHODIMP PrintConversation() override;
    STDMETHODIMP ShowControlPanel(LONG show) override;
    STDMETHODIMP ShowToolbar(LONG show) override;
    STDMETHODIMP ShowTimestamp(LONG show) override;
    STDMETHODIMP FontDlg() override;
    STDMETHODIMP AlwaysOnTop(LONG top) override;
    STDMETHODIMP InviteDlg() override;
    STDMETHODIMP GetComposeText(QPCTextFormat format, BSTR* text) override;
    STDMETHODIMP SetComposeText(QPCTextFormat format, BSTR text) override;
    STDMETHODIMP GetTranscript(BSTR* text) override;

  private:
    // Runs `body` with the open window, or answers E_FAIL without one.
    template <class Body>
    HRESULT WithWindow(Body body);

    CConversationWnd* window_ = nullptr;  // a cached look-up, checked against the open windows before use
    qpcom::ComPtr<IQPConference> conference_;
    bool invitation_ = false;
};

class CQPCInstantMessage : public CAutomationObject<CQPCInstantMessage, IQPCInstantMessage> {
  public:
    // `message` null for a message being sent from `window`.
    CQPCInstantMessage(IQPReceiveInstantMessage* message, CConversationWnd* window) : message_(message), window_(window) {}

    STDMETHODIMP GetText(QPCTextFormat format, BSTR* text) override;
    STDMETHODIMP GetConversation(IQPCConversation** conversation) override;
    STDMETHODIMP GetDateTime(DATE* date) override;
    STDMETHODIMP GetSenderID(BSTR* userId) override;

  private:
    CConversationWnd* OpenWindow() const;

    qpcom::ComPtr<IQPReceiveInstantMessage> message_;
    CConversationWnd* window_;
};

// The window if it is one of the open conversation windows, else null.
CConversationWnd* OpenConversationWindow(CConversationWnd* window);

// Hands `object` (one reference, or null when it could not be made) to `out` as interface I: E_FAIL
// without an object.
template <class I, class T>
HRESULT HandOut(T* object, I** out)
{
    if (object == nullptr) return E_FAIL;
    *out = object;
    return S_OK;
}

}  // namespace qpcl
