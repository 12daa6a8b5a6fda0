// QPClient, its event point and the run's list of its objects.
#include "client/win32/imclient/automation_client.h"

#include <olectl.h>

#include <algorithm>

#include "client/win32/imclient/bitmap_file.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

namespace {

// Offers the running client to automation callers by passing their calls to the client's facade,
// session and conversation list. Commands go through WithFacade or WithFacadeLoggedIn; methods
// that return data check for shutdown, then their pointers, then the login where it matters. With
// nobody logged in, WithFacadeLoggedIn asks for a login and still answers kNotLoggedIn, so the
// caller has to repeat the call. This pointer leads to the current object list, which sets and
// clears it; a CQPClient enters that list when it is created and leaves it when it is destroyed.
CClientObjectList* g_objects = nullptr;

bool ShuttingDown()
{
    return State().shuttingDown.load();
}

bool LoggedIn()
{
    // The shutdown flag is tested first, so the session is not touched once the exit has begun.
    return !ShuttingDown() && CClientSession::Global().GetUser() != nullptr;
}

// Rule L: with nobody logged in asks the main window to log in with the default settings.
bool EnsureLoggedIn()
{
    if (ShuttingDown()) return false;
    if (LoggedIn()) return true;
    // The login is only requested here. The answer is false even so, and the call that needed it
    // is not carried out.
    if (CClientFacade* facade = CClientFacade::Current()) facade->LogIn();
    return false;
}

// Runs `request` on the run's facade when there is one; S_OK.
template <class Request>
HRESULT WithFacade(Request request)
{
    // During shutdown the caller gets S_OK although nothing was done, and the same holds when
    // there is no facade. S_OK therefore does not prove that the request ran.
    if (ShuttingDown()) return S_OK;
    return qpcom::Guarded([&] {
        if (CClientFacade* facade = CClientFacade::Current()) request(*facade);
        return S_OK;
    });
}

// The same behind rule L.
template <class Request>
HRESULT WithFacadeLoggedIn(Request request)
{
    if (ShuttingDown()) return S_OK;
    return qpcom::Guarded([&] {
        // The login is checked before the facade is looked up, so without a user the answer is
        // kNotLoggedIn even when no facade exists.
        if (!EnsureLoggedIn()) return kNotLoggedIn;
        if (CClientFacade* facade = CClientFacade::Current()) request(*facade);
        return S_OK;
    });
}

// The user's settings object (rule U checked by the caller); null when there is none.
qpcom::ComPtr<IQPUserSettings> UserSettings()
{
    return qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(CClientSession::Global().GetUser()));
}

// Shared by Notify, Notify2 and NotifyWithEvent, which pass null for what they do not have.
HRESULT NotifyWith(BSTR caption, BSTR text, BSTR bitmapFile, IDispatch* callback)
{
    return WithFacade([&](CClientFacade& facade) {
        // SysStringLen gives 0 for a null string, so a null and an empty file name both mean no
        // picture. The file is loaded only when there is a facade to take it.
        HBITMAP bitmap = SysStringLen(bitmapFile) != 0 ? LoadBitmapFile(BstrText(bitmapFile).c_str()) : nullptr;
        facade.Notify(BstrText(caption), BstrText(text), bitmap, callback);
    });
}

}  // namespace

// The event point.

CClientEventsPoint::CClientEventsPoint(IConnectionPointContainer* container)
    : ConnectionPoint(container, DIID__IQPClientEvents)
{
}

// Turns away a sink without the event interface before the base class stores it, and translates
// two results into the codes defined for connection points.
STDMETHODIMP CClientEventsPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    qpcom::ComPtr<IUnknown> events;
    // The pointer obtained here serves only as a test; the base class receives the original sink.
    const HRESULT asked = sink->QueryInterface(DIID__IQPClientEvents, reinterpret_cast<void**>(events.Out()));
    if (asked == E_NOINTERFACE) return CONNECT_E_CANNOTCONNECT;
    if (FAILED(asked)) return asked;
    const HRESULT hr = ConnectionPoint::Advise(sink, cookie);
    // A caller of Advise learns that no further connection can be taken, not that memory ran out.
    return hr == E_OUTOFMEMORY ? CONNECT_E_ADVISELIMIT : hr;
}

// The object.

CQPClient::CQPClient() : events_(this)
{
    // An object created while no list exists stays outside for good, because a later list does not
    // collect it.
    if (g_objects != nullptr) g_objects->Add(this);
}

CQPClient::~CQPClient()
{
    // Leaving the list comes before clearing the sinks, so nobody walking the list can reach an
    // object whose event point is being emptied.
    if (g_objects != nullptr) g_objects->Remove(this);
    events_.Clear();
}

HRESULT CQPClient::QueryExtra(REFIID iid, void** out)
{
    if (iid != IID_IConnectionPointContainer) return CAutomationObject::QueryExtra(iid, out);
    *out = static_cast<IConnectionPointContainer*>(this);
    // The pointer handed out carries a reference for the caller, as QueryInterface demands.
    AddRef();
    return S_OK;
}

STDMETHODIMP CQPClient::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    return qpcom::EnumPoints({&events_}, out);
}

// There is a single event point, so any other interface gets CONNECT_E_NOCONNECTION and a null
// pointer.
STDMETHODIMP CQPClient::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != DIID__IQPClientEvents) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    // The caller releases the point it receives, so it gets a reference of its own.
    events_.AddRef();
    return S_OK;
}

// `conversation` is optional. S_OK does not promise an object: it stays null when the invitation
// dialog was opened, when there is no facade or when no window came up.
STDMETHODIMP CQPClient::StartConversation(BSTR user, BSTR message, IQPCConversation** conversation)
{
    if (ShuttingDown()) return S_OK;
    if (conversation != nullptr) *conversation = nullptr;
    return qpcom::Guarded([&] {
        if (!EnsureLoggedIn()) return kNotLoggedIn;
        CClientFacade* facade = CClientFacade::Current();
        if (facade == nullptr) return S_OK;
        const std::wstring userId = BstrText(user);
        // Without a user the invitation dialog takes over, and `message` is not used.
        if (userId.empty()) {
            facade->InviteDlg(nullptr);
            return S_OK;
        }
        CConversationWnd* window = facade->StartConversation(userId, BstrText(message));
        if (window == nullptr || conversation == nullptr) return S_OK;
        return HandOut(CQPCConversation::InitFromWindow(window), conversation);
    });
}

// With no user given the dialog opens and `folder` is ignored.
STDMETHODIMP CQPClient::AddContact(BSTR user, BSTR folder)
{
    return WithFacadeLoggedIn([&](CClientFacade& facade) {
        if (SysStringLen(user) != 0)
            CClientFacade::AddContactByUserID(BstrText(user).c_str(), BstrText(folder).c_str());
        else
            facade.AddContactDlg();
    });
}

STDMETHODIMP CQPClient::InviteDlg()
{
    return WithFacadeLoggedIn([](CClientFacade& facade) { facade.InviteDlg(nullptr); });
}

// Needs no login, so the window can be closed while nobody is logged in; Exit works the same way.
STDMETHODIMP CQPClient::Close()
{
    return WithFacade([](CClientFacade& facade) { facade.Close(); });
}

STDMETHODIMP CQPClient::Exit()
{
    return WithFacade([](CClientFacade& facade) { facade.Exit(); });
}

STDMETHODIMP CQPClient::OptionsDlg()
{
    return WithFacadeLoggedIn([](CClientFacade& facade) { facade.ShowOptions(0); });
}

STDMETHODIMP CQPClient::SearchArchive()
{
    return WithFacadeLoggedIn([](CClientFacade& facade) { facade.SearchArchive(); });
}

STDMETHODIMP CQPClient::Open()
{
    return WithFacade([](CClientFacade& facade) { facade.Open(); });
}

// Tests the login but does not start one, unlike the commands behind WithFacadeLoggedIn. A user
// who cannot be looked up gives E_FAIL with both results unchanged.
STDMETHODIMP CQPClient::LookupAvailability(BSTR userId, QPCPresenceState* state, BSTR* availability)
{
    if (ShuttingDown()) return S_OK;
    if (state == nullptr || availability == nullptr) return E_INVALIDARG;
    if (!LoggedIn()) return kNotLoggedIn;
    return qpcom::Guarded([&] {
        const auto contact = qpcom::ComPtr<IQPContact>::Adopt(CClientSession::Global().LookupUser(BstrText(userId).c_str()));
        if (!contact) return E_FAIL;
        *state = static_cast<QPCPresenceState>(wrap::GetAvailability(contact.Get()));
        return GiveText(GetContactAvailabilityText(contact.Get()).Text(), availability);
    });
}

// A null or empty name opens the dialog instead; Import follows the same rule.
STDMETHODIMP CQPClient::Export(BSTR file)
{
    return WithFacadeLoggedIn([&](CClientFacade& facade) {
        if (SysStringLen(file) != 0)
            facade.ExportFile(BstrText(file).c_str());
        else
            facade.ExportDlg();
    });
}

STDMETHODIMP CQPClient::Import(BSTR file)
{
    return WithFacadeLoggedIn([&](CClientFacade& facade) {
        if (SysStringLen(file) != 0)
            facade.ImportFile(BstrText(file).c_str());
        else
            facade.ImportDlg();
    });
}

// During shutdown `*loggedIn` is left as it was, so the caller should give it a value beforehand.
STDMETHODIMP CQPClient::IsLoggedIn(LONG* loggedIn)
{
    if (ShuttingDown()) return S_OK;
    if (loggedIn == nullptr) return E_INVALIDARG;
    *loggedIn = LoggedIn() ? 1 : 0;
    return S_OK;
}

STDMETHODIMP CQPClient::LogOut()
{
    return WithFacade([](CClientFacade& facade) { facade.LogOut(); });
}

STDMETHODIMP CQPClient::LogInDefault()
{
    return WithFacade([](CClientFacade& facade) { facade.LogIn(); });
}

STDMETHODIMP CQPClient::GetSelectedContactCount(LONG* count)
{
    if (ShuttingDown()) return S_OK;
    if (count == nullptr) return E_INVALIDARG;
    *count = CClientFacade::GetSelectedContactCount();
    return S_OK;
}

STDMETHODIMP CQPClient::GetSelectedContact(LONG index, IQPCContact** contact)
{
    if (ShuttingDown()) return S_OK;
    if (contact == nullptr) return E_INVALIDARG;
    *contact = nullptr;
    IQPContact* selected = CClientFacade::GetSelectedContact(static_cast<int>(index));
    // The end of the selection has its own code, so a caller can count the index up from 0 until
    // it appears.
    if (selected == nullptr) return OLE_E_ENUM_NOMORE;
    return HandOut(CQPCContact::Create(selected), contact);
}

STDMETHODIMP CQPClient::GetRootFolder(IQPCFolder** root)
{
    if (ShuttingDown()) return S_OK;
    if (root == nullptr) return E_INVALIDARG;
    *root = nullptr;
    if (!LoggedIn()) return kNotLoggedIn;
    return qpcom::Guarded([&] {
        qpcom::ComPtr<IQPFolder> folder;
        const HRESULT hr = wrap::GetRootFolder(CClientSession::Global().GetUser(), folder.Out());
        if (FAILED(hr)) return hr;
        // A call that succeeds without delivering a folder is reported as a failure, so
        // CQPCFolder::Create is not given null.
        if (!folder) return E_FAIL;
        return HandOut(CQPCFolder::Create(folder.Get()), root);
    });
}

STDMETHODIMP CQPClient::GetCustomStatusCount(LONG* count)
{
    if (ShuttingDown()) return S_OK;
    if (count == nullptr) return E_INVALIDARG;
    if (!LoggedIn()) return kNotLoggedIn;
    return qpcom::Guarded([&] {
        const auto settings = UserSettings();
        if (!settings) return E_FAIL;
        *count = wrap::GetSavedStatusCount(settings.Get());
        return S_OK;
    });
}

// Reads the same saved entry as SelectCustomStatus, but hands out only its state and title; the
// automatic reply is fetched and not returned.
STDMETHODIMP CQPClient::GetCustomStatus(LONG index, QPCPresenceState* state, BSTR* status)
{
    if (ShuttingDown()) return S_OK;
    if (state == nullptr || status == nullptr) return E_INVALIDARG;
    if (!LoggedIn()) return kNotLoggedIn;
    return qpcom::Guarded([&] {
        const auto settings = UserSettings();
        if (!settings) return E_FAIL;
        // Gives the state a defined value before the call that fills it.
        QPPresenceState saved = QPPrsInvalid;
        qpcom::Bstr title, autoReply;
        wrap::GetSavedStatus(settings.Get(), index, &saved, title.Out(), autoReply.Out());
        *state = static_cast<QPCPresenceState>(saved);
        *status = title.Detach();
        return S_OK;
    });
}

// Applies a saved status through the same facade call as SetAvailability, including its automatic
// reply. Without a facade nothing happens and the answer is S_OK.
STDMETHODIMP CQPClient::SelectCustomStatus(LONG index)
{
    if (ShuttingDown()) return S_OK;
    if (!LoggedIn()) return kNotLoggedIn;
    return qpcom::Guarded([&] {
        const auto settings = UserSettings();
        if (!settings) return E_FAIL;
        QPPresenceState saved = QPPrsInvalid;
        qpcom::Bstr title, autoReply;
        wrap::GetSavedStatus(settings.Get(), index, &saved, title.Out(), autoReply.Out());
        if (CClientFacade* facade = CClientFacade::Current())
            facade->SetAvailability(saved, title.Text(), autoReply.Text());
        return S_OK;
    });
}

STDMETHODIMP CQPClient::SetAvailability(QPCPresenceState state, BSTR status, BSTR autoReply)
{
    return WithFacade([&](CClientFacade& facade) {
        facade.SetAvailability(static_cast<QPPresenceState>(state), BstrText(status).c_str(), BstrText(autoReply).c_str());
    });
}

STDMETHODIMP CQPClient::GetAvailability(QPCPresenceState* state, BSTR* status)
{
    if (ShuttingDown()) return S_OK;
    if (state == nullptr || status == nullptr) return E_INVALIDARG;
    *status = nullptr;
    return qpcom::Guarded([&] {
        QPPresenceState own = QPPrsInvalid;
        std::wstring text;
        // Nobody logged in: the state stays as the caller had it.
        if (CClientFacade::GetAvailability(&own, &text) == 0) return S_OK;
        *state = static_cast<QPCPresenceState>(own);
        return GiveText(text, status);
    });
}

STDMETHODIMP CQPClient::ComposeEmail(BSTR address)
{
    if (ShuttingDown()) return S_OK;
    // The facade answers with a number, where 0 means failure.
    return qpcom::Guarded([&] { return CClientFacade::ComposeEmail(BstrText(address).c_str()) != 0 ? S_OK : E_FAIL; });
}

STDMETHODIMP CQPClient::SelectContact(BSTR userId, BSTR folderName)
{
    // The call is static and does not use the facade passed in; WithFacade serves here to skip it
    // when no facade exists or the exit has begun.
    return WithFacade([&](CClientFacade&) { CClientFacade::SelectContact(BstrText(userId).c_str(), BstrText(folderName).c_str()); });
}

STDMETHODIMP CQPClient::ShowActionsPane(LONG show)
{
    return WithFacade([&](CClientFacade& facade) { facade.ShowActionsPane(show); });
}

STDMETHODIMP CQPClient::AlwaysOnTop(LONG top)
{
    return WithFacade([&](CClientFacade& facade) { facade.AlwaysOnTop(top); });
}

STDMETHODIMP CQPClient::ShowOnlyOnlineContacts(LONG set)
{
    return WithFacade([&](CClientFacade& facade) { facade.ShowOnlyOnlineContacts(set); });
}

STDMETHODIMP CQPClient::WindowsColorScheme(LONG)
{
    return S_OK;
}

STDMETHODIMP CQPClient::CheckForNewVersion()
{
    return S_OK;
}

STDMETHODIMP CQPClient::AddFolder(BSTR name)
{
    return WithFacade([&](CClientFacade& facade) { facade.AddFolder(BstrText(name).c_str()); });
}

STDMETHODIMP CQPClient::RenameContact(BSTR, BSTR, BSTR)
{
    return ShuttingDown() ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CQPClient::RemoveContact(BSTR, BSTR)
{
    return ShuttingDown() ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CQPClient::MoveContact(BSTR, BSTR, BSTR)
{
    return ShuttingDown() ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CQPClient::CustomStatusDlg()
{
    return WithFacade([](CClientFacade& facade) { facade.CustomStatusDlg(); });
}

STDMETHODIMP CQPClient::MoveDlg()
{
    return WithFacade([](CClientFacade& facade) { facade.MoveDlg(); });
}

STDMETHODIMP CQPClient::PropertiesDlg()
{
    return WithFacade([](CClientFacade& facade) { facade.PropertiesDlg(); });
}

STDMETHODIMP CQPClient::OrganizeDlg()
{
    return WithFacade([](CClientFacade& facade) { facade.OrganizeDlg(); });
}

STDMETHODIMP CQPClient::ShowHelp()
{
    return WithFacade([](CClientFacade& facade) { facade.ShowHelp(); });
}

STDMETHODIMP CQPClient::AboutDlg()
{
    return WithFacade([](CClientFacade& facade) { facade.AboutDlg(); });
}

// Counts the live windows at this moment; GetConversation asks for the list anew, so an index from
// an earlier count may no longer fit.
STDMETHODIMP CQPClient::GetConversationCount(LONG* count)
{
    if (ShuttingDown()) return S_OK;
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<LONG>(CConversationList::Global().LiveWindows().size());
    return S_OK;
}

STDMETHODIMP CQPClient::GetConversation(LONG index, IQPCConversation** conversation)
{
    if (ShuttingDown()) return S_OK;
    if (conversation == nullptr) return E_INVALIDARG;
    *conversation = nullptr;
    const auto open = CConversationList::Global().LiveWindows();
    // With three windows the indexes 0 to 2 are valid; -1 and 3 give E_FAIL, not the
    // OLE_E_ENUM_NOMORE of the selection methods.
    if (index < 0 || static_cast<size_t>(index) >= open.size()) return E_FAIL;
    return HandOut(CQPCConversation::InitFromWindow(open[static_cast<size_t>(index)]), conversation);
}

STDMETHODIMP CQPClient::ExpandFolder(BSTR, LONG)
{
    return ShuttingDown() ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CQPClient::RenameFolder(BSTR, BSTR)
{
    return ShuttingDown() ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CQPClient::RemoveFolder(BSTR)
{
    return ShuttingDown() ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CQPClient::SortContacts(LONG sort)
{
    return WithFacade([&](CClientFacade& facade) { facade.SortContacts(sort); });
}

// The command is posted and runs after this call has returned. The caller's string is guaranteed
// only during the call, which is why a copy travels with the message.
STDMETHODIMP CQPClient::URLCommand(BSTR command)
{
    if (ShuttingDown()) return S_OK;
    CClientFacade* facade = CClientFacade::Current();
    HWND main = facade != nullptr ? facade->GetMainHwnd() : nullptr;
    if (main == nullptr) return S_OK;
    // The main window frees the copy once it has run the command.
    BSTR copy = CopyText(command);
    // A null command rightly gives a null copy; only a missing copy of a real string means that
    // memory ran out.
    if (copy == nullptr && command != nullptr) return E_OUTOFMEMORY;
    // Once posted, the copy belongs to the main window. If posting fails nobody else would free
    // it, so that is done here.
    if (!PostMessageW(main, WM_QP_URL_COMMAND_TEXT, 0, reinterpret_cast<LPARAM>(copy))) SysFreeString(copy);
    return S_OK;
}

// Succeeds only while a conversation window is the foreground window. When the calling program
// itself is in front, the answer is E_FAIL and null.
STDMETHODIMP CQPClient::GetCurrentConversation(IQPCConversation** conversation)
{
    if (ShuttingDown()) return S_OK;
    if (conversation == nullptr) return E_INVALIDARG;
    *conversation = nullptr;
    const HWND foreground = GetForegroundWindow();
    for (CConversationWnd* window : CConversationList::Global().LiveWindows())
        if (window->Handle() == foreground) return HandOut(CQPCConversation::InitFromWindow(window), conversation);
    return E_FAIL;
}

STDMETHODIMP CQPClient::Notify(BSTR caption, BSTR text)
{
    return NotifyWith(caption, text, nullptr, nullptr);
}

STDMETHODIMP CQPClient::GetSetting(BSTR name, BSTR* value)
{
    if (ShuttingDown()) return S_OK;
    if (value == nullptr) return E_INVALIDARG;
    *value = nullptr;
    return qpcom::Guarded([&] {
        const auto setting = CClientFacade::GetSetting(BstrText(name));
        // An unknown setting is not an error: the caller gets S_OK and a null string.
        return setting ? GiveText(*setting, value) : S_OK;
    });
}

STDMETHODIMP CQPClient::SetSetting(BSTR name, BSTR value)
{
    if (ShuttingDown()) return S_OK;
    return qpcom::Guarded([&] {
        CClientFacade::SetSetting(BstrText(name), BstrText(value));
        return S_OK;
    });
}

STDMETHODIMP CQPClient::GetUserDN(BSTR* value)
{
    if (ShuttingDown()) return S_OK;
    if (value == nullptr) return E_INVALIDARG;
    *value = nullptr;
    // Without a login the answer is S_OK with a null string, not kNotLoggedIn; GetUserDisplayName
    // does the same.
    return qpcom::Guarded([&] { return LoggedIn() ? GiveText(CClientFacade::GetUserDN(), value) : S_OK; });
}

STDMETHODIMP CQPClient::GetUserDisplayName(BSTR* value)
{
    if (ShuttingDown()) return S_OK;
    if (value == nullptr) return E_INVALIDARG;
    *value = nullptr;
    return qpcom::Guarded([&] { return LoggedIn() ? GiveText(CClientFacade::GetUserDisplayName(), value) : S_OK; });
}

STDMETHODIMP CQPClient::GetSelectedFolder(LONG index, IQPCFolder** folder)
{
    if (ShuttingDown()) return S_OK;
    if (folder == nullptr) return E_INVALIDARG;
    *folder = nullptr;
    IQPFolder* selected = CClientFacade::GetSelectedFolder(static_cast<int>(index));
    // Ends the enumeration in the same way as GetSelectedContact.
    if (selected == nullptr) return OLE_E_ENUM_NOMORE;
    return HandOut(CQPCFolder::Create(selected), folder);
}

STDMETHODIMP CQPClient::GetLanguage(BSTR* language)
{
    if (ShuttingDown()) return S_OK;
    if (language == nullptr) return E_INVALIDARG;
    return qpcom::Guarded([&] { return GiveText(CClientFacade::GetLanguage(), language); });
}

STDMETHODIMP CQPClient::Notify2(BSTR caption, BSTR text, BSTR bitmapFile)
{
    return NotifyWith(caption, text, bitmapFile, nullptr);
}

STDMETHODIMP CQPClient::GetActiveTab(LONG* tab)
{
    if (ShuttingDown()) return S_OK;
    if (tab == nullptr) return E_INVALIDARG;
    *tab = CClientFacade::GetActiveTab();
    return S_OK;
}

STDMETHODIMP CQPClient::SetActiveTab(LONG tab)
{
    return WithFacade([&](CClientFacade&) { CClientFacade::SetActiveTab(static_cast<int>(tab)); });
}

STDMETHODIMP CQPClient::GetHWND(LONG* hwnd)
{
    if (ShuttingDown()) return S_OK;
    if (hwnd == nullptr) return E_INVALIDARG;
    CClientFacade* facade = CClientFacade::Current();
    // With no facade the caller receives 0 together with S_OK, so the value has to be tested and
    // not the result.
    const HWND main = facade != nullptr ? facade->GetMainHwnd() : nullptr;
    // Window handles fit in 32 bits on 64-bit Windows.
    *hwnd = static_cast<LONG>(reinterpret_cast<LONG_PTR>(main));
    return S_OK;
}

STDMETHODIMP CQPClient::NotifyWithEvent(BSTR caption, BSTR text, BSTR bitmapFile, IDispatch* callback)
{
    return NotifyWith(caption, text, bitmapFile, callback);
}

STDMETHODIMP CQPClient::SetBackgroundImage(BSTR bitmapFile)
{
    return WithFacade([&](CClientFacade& facade) {
        // A null or empty name passes a null bitmap to the facade instead of loading a file.
        facade.SetBackgroundImage(SysStringLen(bitmapFile) != 0 ? LoadBitmapFile(BstrText(bitmapFile).c_str()) : nullptr);
    });
}

STDMETHODIMP CQPClient::SetFrameColor(LONG color)
{
    // The one method that still acts once the exit has begun.
    return qpcom::Guarded([&] {
        if (CClientFacade* facade = CClientFacade::Current()) {
            // A negative number such as -1 restores the standard colour. Others are read as a
            // COLORREF with red in the lowest byte, so 255 is pure red.
            if (color < 0)
                facade->ResetFrameColor();
            else
                facade->SetFrameColor(static_cast<COLORREF>(color));
        }
        return S_OK;
    });
}

STDMETHODIMP CQPClient::GetIPAddress(BSTR userId, BSTR* address)
{
    if (ShuttingDown()) return S_OK;
    // Unlike the methods that take an empty name as a request for a dialog, this one refuses a
    // null user.
    if (address == nullptr || userId == nullptr) return E_INVALIDARG;
    *address = nullptr;
    return qpcom::Guarded([&] { return GiveText(CClientFacade::GetIPAddress(BstrText(userId).c_str()), address); });
}

// Ties the class identifier to the function that creates the object. The array's size is written
// out, so a further entry needs a new bound.
const qpcom::ClassEntry kClientClasses[1] = {{&CLSID_QPClient, &qpcom::CreateInstance<CQPClient>}};

// The object list.

CClientObjectList::CClientObjectList()
{
    // The newest list becomes the current one. Objects created from now on register here.
    g_objects = this;
}

// The pointer is cleared only if it still leads to this list, so destroying an older list does not
// cut off a newer one.
CClientObjectList::~CClientObjectList()
{
    // Objects still held by their callers stay valid; they just receive nothing more.
    if (g_objects == this) g_objects = nullptr;
}

// Null before the first list exists and after the current one is gone, so callers have to test it.
CClientObjectList* CClientObjectList::Current()
{
    return g_objects;
}

// Removing an object that is not in the list changes nothing.
void CClientObjectList::Remove(CQPClient* client)
{
    std::erase(clients_, client);
}

// Compares addresses without touching the object, so it can be asked about a client that may
// already have been destroyed.
bool CClientObjectList::Contains(const CQPClient* client) const
{
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

}  // namespace qpcl
