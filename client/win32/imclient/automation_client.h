// CQPClient: the client's creatable automation class QPClient (IQPClient, dual, through the program's
// type library), through which other programs drive the running client, with one connection point for
// _IQPClientEvents. It holds no client state but its sinks: every method goes to the main-window facade,
// the session, the conversation list or the user's settings. Common rules: once the client has begun to
// exit every method but SetFrameColor answers S_OK and does nothing; a null output gives E_INVALIDARG;
// methods that need a user answer 1244 (ERROR_NOT_AUTHENTICATED, a success value) without one, some
// after asking for a log-in with the default settings. CClientObjectList: the run's list of live
// CQPClient objects in creation order (plain pointers), walked to deliver events. Main thread (STA).
#pragma once

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>
#include <ocidl.h>

#include <vector>

#include "VardenQuillpostClient.h"
#include "client/win32/imclient/automation_objects.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"

namespace qpcl {

// The result of a method that needs a logged-in user while nobody is: ERROR_NOT_AUTHENTICATED, a success.
constexpr HRESULT kNotLoggedIn = 1244;

// The event point: Advise answers CONNECT_E_CANNOTCONNECT for a sink without _IQPClientEvents, another
// QueryInterface failure as it is, and CONNECT_E_ADVISELIMIT when the sink list cannot grow.
class CClientEventsPoint : public qpcom::ConnectionPoint {
  public:
    explicit CClientEventsPoint(IConnectionPointContainer* container);
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
};

class CQPClient : public CAutomationObject<CQPClient, IQPClient>, public IConnectionPointContainer {
  public:
    // Joins the run's object list when there is one.
    CQPClient();
    ~CQPClient() override;

    HRESULT QueryExtra(REFIID iid, void** out);
    // IUnknown of the container side.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return CAutomationObject::QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return CAutomationObject::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CAutomationObject::Release(); }

    // IConnectionPointContainer: the one point of _IQPClientEvents; another identifier gives
    // CONNECT_E_NOCONNECTION.
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    CClientEventsPoint& Events() { return events_; }

    STDMETHODIMP StartConversation(BSTR user, BSTR message, IQPCConversation** conversation) override;
    STDMETHODIMP AddContact(BSTR user, BSTR folder) override;
    STDMETHODIMP InviteDlg() override;
    STDMETHODIMP Close() override;
    STDMETHODIMP Exit() override;
    STDMETHODIMP OptionsDlg() override;
    STDMETHODIMP SearchArchive() override;
    STDMETHODIMP Open() override;
    STDMETHODIMP LookupAvailability(BSTR userId, QPCPresenceState* state, BSTR* availability) override;
    STDMETHODIMP Export(BSTR file) override;
    STDMETHODIMP Import(BSTR file) override;
    STDMETHODIMP IsLoggedIn(LONG* loggedIn) override;
    STDMETHODIMP LogOut() override;
    STDMETHODIMP LogInDefault() override;
    STDMETHODIMP GetSelectedContactCount(LONG* count) override;
    STDMETHODIMP GetSelectedContact(LONG index, IQPCContact** contact) override;
    STDMETHODIMP GetRootFolder(IQPCFolder** root) override;
    STDMETHODIMP GetCustomStatusCount(LONG* count) override;
    STDMETHODIMP GetCustomStatus(LONG index, QPCPresenceState* state, BSTR* status) override;
    STDMETHODIMP SelectCustomStatus(LONG index) override;
    STDMETHODIMP SetAvailability(QPCPresenceState state, BSTR status, BSTR autoReply) override;
    STDMETHODIMP GetAvailability(QPCPresenceState* state, BSTR* status) override;
    STDMETHODIMP ComposeEmail(BSTR address) override;
    STDMETHODIMP SelectContact(BSTR userId, BSTR folderName) override;
    STDMETHODIMP ShowActionsPane(LONG show) override;
    STDMETHODIMP AlwaysOnTop(LONG top) override;
    STDMETHODIMP ShowOnlyOnlineContacts(LONG set) override;
    STDMETHODIMP WindowsColorScheme(LONG set) override;
    STDMETHODIMP CheckForNewVersion() override;
    STDMETHODIMP AddFolder(BSTR name) override;
    STDMETHODIMP RenameContact(BSTR userId, BSTR folderName, BSTR newName) override;
    STDMETHODIMP RemoveContact(BSTR userId, BSTR folderName) override;
    STDMETHODIMP MoveContact(BSTR userId, BSTR folderName, BSTR newFolderName) override;
    STDMETHODIMP CustomStatusDlg() override;
    STDMETHODIMP MoveDlg() override;
    STDMETHODIMP PropertiesDlg() override;
    STDMETHODIMP OrganizeDlg() override;
    STDMETHODIMP ShowHelp() override;
    STDMETHODIMP AboutDlg() override;
    STDMETHODIMP GetConversationCount(LONG* count) override;
    STDMETHODIMP GetConversation(LONG index, IQPCConversation** conversation) override;
    STDMETHODIMP ExpandFolder(BSTR name, LONG expand) override;
    STDMETHODIMP RenameFolder(BSTR name, BSTR newName) override;
    STDMETHODIMP RemoveFolder(BSTR name) override;
    STDMETHODIMP SortContacts(LONG sort) override;
    STDMETHODIMP URLCommand(BSTR command) override;
    STDMETHODIMP GetCurrentConversation(IQPCConversation** conversation) override;
    STDMETHODIMP Notify(BSTR caption, BSTR text) override;
    STDMETHODIMP GetSetting(BSTR name, BSTR* value) override;
    STDMETHODIMP SetSetting(BSTR name, BSTR value) override;
    STDMETHODIMP GetUserDN(BSTR* value) override;
    STDMETHODIMP GetUserDisplayName(BSTR* value) override;
    STDMETHODIMP GetSelectedFolder(LONG index, IQPCFolder** folder) override;
    STDMETHODIMP GetLanguage(BSTR* language) override;
    STDMETHODIMP Notify2(BSTR caption, BSTR text, BSTR bitmapFile) override;
    STDMETHODIMP GetActiveTab(LONG* tab) override;
    STDMETHODIMP SetActiveTab(LONG tab) override;
    STDMETHODIMP GetHWND(LONG* hwnd) override;
    STDMETHODIMP NotifyWithEvent(BSTR caption, BSTR text, BSTR bitmapFile, IDispatch* callback) override;
    STDMETHODIMP SetBackgroundImage(BSTR bitmapFile) override;
    STDMETHODIMP SetFrameColor(LONG color) override;
    STDMETHODIMP GetIPAddress(BSTR userId, BSTR* address) override;

  private:
    CClientEventsPoint events_;
};

// The class table the program registers while it runs (local server, multiple use).
extern const qpcom::ClassEntry kClientClasses[1];

class CClientObjectList {
  public:
    // The run's list while it exists (created by the main run around the main window), else null.
    CClientObjectList();
    ~CClientObjectList();
    CClientObjectList(const CClientObjectList&) = delete;
    CClientObjectList& operator=(const CClientObjectList&) = delete;
    static CClientObjectList* Current();

    void Add(CQPClient* client) { clients_.push_back(client); }
    void Remove(CQPClient* client);
    bool Contains(const CQPClient* client) const;
    const std::vector<CQPClient*>& Clients() const { return clients_; }

    // The events (nothing without a list). Objects for the arguments are made once per event and
    // shared by every sink; an event whose object cannot be made is not delivered.
    static void FireLoggedIn();
    static void FireLoggedOut();
    static void FireShuttingDown();
    static void FirePresenceChanged();
    static void FireMessageReceived(IQPReceiveInstantMessage* message, CConversationWnd* window);
    static void FireMessageSending(CConversationWnd* window);
    static void FireContactPresenceChanged(IQPContact* contact);
    static void FireMessageUndeliverable(IQPContact* contact);
    static void FireConversationClosed(CConversationWnd* window);
    static void FireParticipantJoined(IQPConference* conference, IQPContact* contact);
    static void FireParticipantLeft(IQPConference* conference, IQPContact* contact);
    static void FireConversationInvitation(IQPConference* conference, IQPContact* inviter);
    static void FireInvitationNotify(IQPConference* conference, IQPContact* contact);
    static void FireInvitationRejected(IQPConference* conference, IQPContact* contact);

    // Calls every sink of every listed object with `dispid` and `args` (last argument first), skipping
    // objects and sinks that left meanwhile; results are not looked at.
    void Deliver(DISPID dispid, VARIANT* args, UINT count);

  private:
    std::vector<CQPClient*> clients_;
};

}  // namespace qpcl
