// The main-window facade.
#include "client/win32/imclient/client_facade.h"

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/plugin_tabs.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

namespace {

// Requests reach the main window in two ways. Some are queued to it through Post, so the caller
// returns before anything has happened; others fetch the CMainWnd object or its contact list and
// call it at once, with the result handed back. A missing window or list is answered with 0, null
// or no action. The constructor publishes the object in g_current and the destructor withdraws it.
// The static methods work without a facade, because they find the window through process-wide
// functions and State().
CClientFacade* g_current = nullptr;

}  // namespace

// The latest facade built becomes the current one. The window handle is only stored, so the window
// must be created first and is not destroyed with the facade.
CClientFacade::CClientFacade(HWND mainWindow) : main_(mainWindow)
{
    g_current = this;
}

CClientFacade::~CClientFacade()
{
    // A facade created later may have taken over g_current; then it stays.
    if (g_current == this) g_current = nullptr;
    // State() holds a plain copy of the handle kept in background_. This body runs before the
    // members are destroyed, so the copy is withdrawn while background_ still exists; a different
    // picture in State() is left alone.
    if (State().background == background_.Bitmap()) State().background = nullptr;
}

CClientFacade* CClientFacade::Current()
{
    return g_current;
}

// main_ keeps its value after the window is destroyed, so the handle is tested at the time of the
// call.
HWND CClientFacade::GetMainHwnd() const
{
    return main_ != nullptr && IsWindow(main_) ? main_ : nullptr;
}

void CClientFacade::Post(UINT message, WPARAM wParam, LPARAM lParam) const
{
    // With a null window PostMessageW would put the message into the calling thread's own queue,
    // hence the test. A pointer passed in a parameter must stay valid until the window has handled
    // the message.
    if (main_ != nullptr) PostMessageW(main_, message, wParam, lParam);
}

void CClientFacade::LogIn() const
{
    Post(WM_COMMAND, ID_LOG_IN, 0);
}

void CClientFacade::Exit() const
{
    Post(WM_COMMAND, ID_EXIT, 0);
}

void CClientFacade::ShowOptions(int page) const
{
    Post(WM_QP_OPTIONS, static_cast<WPARAM>(page), 0);
}

void CClientFacade::JoinConversation(IQPConference* conference) const
{
    Post(WM_QP_ACCEPT_INVITATION, 0, reinterpret_cast<LPARAM>(conference));
}

void CClientFacade::RejectConversation(IQPConference* conference) const
{
    Post(WM_QP_REJECT_INVITATION, 0, reinterpret_cast<LPARAM>(conference));
}

void CClientFacade::ResetActivityHook(bool install) const
{
    // The hook routine is reached through a pointer in State(); while that is null the request
    // does nothing.
    if (State().resetActivityHook != nullptr) State().resetActivityHook(install);
}

int CClientFacade::IsNetworkAlive()
{
    HMODULE library = LoadLibraryW(L"SENSAPI.DLL");
    if (library == nullptr) return 1;
    using Function = BOOL(WINAPI*)(LPDWORD);
    // The entry is looked up at run time, so the program also starts on a system without the
    // library. The pointer is valid only until FreeLibrary below.
    const auto function =
        reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, "IsNetworkAlive")));
    int alive = 1;
    if (function != nullptr) {
        DWORD flags = 0;
        // A BOOL may be any non-zero number; the answer is brought down to 1 or 0. The flags are
        // required by the call but not used.
        alive = function(&flags) ? 1 : 0;
    }
    FreeLibrary(library);
    return alive;
}

// The list belongs to the main window object, so the pointer must not be kept beyond that object's
// life.
CContactListWnd* CClientFacade::GetContactList()
{
    CMainWnd* main = MainWindowObject();
    return main != nullptr ? &main->ContactList() : nullptr;
}

int CClientFacade::GetSelectedContactCount()
{
    CContactListWnd* list = GetContactList();
    return list != nullptr ? list->GetSelectedCount() : 0;
}

IQPContact* CClientFacade::GetSelectedContact(int n)
{
    CContactListWnd* list = GetContactList();
    return list != nullptr ? list->GetSelectedContact(n) : nullptr;
}

IQPFolder* CClientFacade::GetSelectedFolder(int n)
{
    CContactListWnd* list = GetContactList();
    return list != nullptr ? list->GetSelectedFolder(n) : nullptr;
}

int CClientFacade::AddContactByUserID(const wchar_t* userId, const wchar_t* folderName)
{
    if (userId == nullptr || userId[0] == 0) {
        // A static method cannot use Post, which needs main_, so the window comes from
        // MainWindow(). The 1 says nothing about a contact having been added, since the message is
        // handled later.
        if (HWND main = MainWindow()) PostMessageW(main, WM_QP_ADD_CONTACT, 0, 0);
        return 1;
    }
    CContactListWnd* list = GetContactList();
    return list != nullptr ? list->AddContactByUserID(userId, folderName) : 0;
}

int CClientFacade::AddContact(IQPContact* contact, const wchar_t* folderName)
{
    CContactListWnd* list = GetContactList();
    return list != nullptr ? list->AddContact(contact, folderName) : 0;
}

CConversationWnd* CClientFacade::StartConversationWithContact(IQPContact* contact, const std::wstring& text,
                                                              bool forceNew)
{
    CMainWnd* main = MainWindowObject();
    return main != nullptr ? main->StartConversationWithContact(contact, text, forceNew) : nullptr;
}

void CClientFacade::InviteDlg(CConversationWnd* window) const
{
    Post(WM_QP_INVITE, 0, reinterpret_cast<LPARAM>(window));
}

void CClientFacade::SaveViewOptions() const
{
    if (CMainWnd* main = MainWindowObject()) main->SaveViewOptions();
}

int CClientFacade::CreateFolder(const wchar_t* name) const
{
    CContactListWnd* list = GetContactList();
    return list != nullptr ? list->CreateFolder(name, false) : 0;
}

void CClientFacade::ExpandFolder(const wchar_t* name, long expand) const
{
    CContactListWnd* list = GetContactList();
    if (list == nullptr) return;
    if (expand != 0)
        list->ExpandFolder(name);
    else
        list->CollapseFolder(name);
}

void CClientFacade::RedrawContactLists() const
{
    RedrawAllContactLists();
}

int CClientFacade::GetActiveTab()
{
    // The tab is read from State(), not from the window, so this works without a main window
    // object.
    return PluginTabPosition(State().activeTab);
}

void CClientFacade::SetActiveTab(int position)
{
    SelectTab(PluginTabAt(position));
}

void CClientFacade::SelectTab(const CPluginInfo* tab)
{
    if (CMainWnd* main = MainWindowObject()) main->SelectTab(tab);
}

CConversationWnd* CClientFacade::StartConversationWithDraft(const std::wstring& userId, const std::wstring& draft) const
{
    if (userId.empty()) {
        // The invite request is only posted, so there is no conversation window to return yet.
        InviteDlg(nullptr);
        return nullptr;
    }
    CMainWnd* main = MainWindowObject();
    // The start gets an empty text because a text given there would be sent; the draft goes into
    // the compose box afterwards.
    CConversationWnd* window = main != nullptr ? main->StartConversationWithUserID(userId, L"") : nullptr;
    if (window != nullptr && !draft.empty()) {
        // What the user has typed stays: the draft goes after it.
        const std::wstring typed = window->GetComposeText();
        // With "Hi" typed and the draft "Bye" the box holds "Hi", a line break and "Bye". With
        // nothing typed it holds just "Bye", without a blank first line.
        window->SetComposeText(typed.empty() ? draft : typed + L"\r\n" + draft);
    }
    return window;
}

void CClientFacade::ImportDlg() const
{
    Post(WM_COMMAND, ID_IMPORT_CONTACTS, 0);
}

int CClientFacade::ImportFile(const wchar_t* path) const
{
    CMainWnd* main = MainWindowObject();
    return main != nullptr ? main->ImportContactFile(path) : 0;
}

void CClientFacade::Close() const
{
    if (CMainWnd* main = MainWindowObject()) main->HideToTray();
}

void CClientFacade::Open() const
{
    if (CMainWnd* main = MainWindowObject()) main->ShowMainWindow();
}

void CClientFacade::SearchArchive() const
{
    Post(WM_COMMAND, ID_ARCHIVE_SEARCH, 0);
}

}  // namespace qpcl
