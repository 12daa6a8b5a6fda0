// The conversation list (conversation_list.h).
#include "client/win32/imclient/conversation_list.h"

#include <algorithm>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/provider_wrappers.h"

namespace qpcl {

// Keeps the conversation windows in one vector that owns their objects, and finds, places, updates
// and closes them. Look-ups by conference or user and the broadcasts go through LiveWindows, so a
// closed window stays in the vector but is passed over until PurgeClosed deletes it. Code that
// deletes an object takes it out of the vector first and then calls DeleteWindow, which waits for
// the typing worker. Conferences are matched by the provider's own comparison, users by directory
// name. Nothing is locked, so calls have to stay on the main thread.
CConversationList& CConversationList::Global()
{
    static CConversationList list;
    return list;
}

CConversationList::~CConversationList()
{
    CloseAll();
    // What refused to close stays open; its object goes with the process.
    windows_.clear();
}

// Both tests must hold: the object's own flag does not say destroyed, and its handle still belongs
// to a window.
bool CConversationList::IsLive(const CConversationWnd* window)
{
    return !window->Destroyed() && window->IsWindow();
}

std::vector<CConversationWnd*> CConversationList::LiveWindows() const
{
    // The result is a copy of the pointers, so a window appended while a caller loops does not
    // disturb the loop. The pointers are good only until the next purge or close.
    std::vector<CConversationWnd*> live;
    for (CConversationWnd* window : windows_)
        if (IsLive(window)) live.push_back(window);
    return live;
}

bool CConversationList::HoldsConference(const CConversationWnd* window, IQPConference* conference)
{
    // Both conferences are checked for null before the provider compares them. A window whose
    // conference was dropped by SetDisconnected therefore matches nothing, not even a null
    // argument.
    return conference != nullptr && window->Conference() != nullptr &&
           wrap::ConferenceIsEqual(window->Conference(), conference) != 0;
}

std::vector<CConversationWnd*> CConversationList::WindowsOf(IQPConference* conference) const
{
    std::vector<CConversationWnd*> found;
    for (CConversationWnd* window : LiveWindows())
        if (HoldsConference(window, conference)) found.push_back(window);
    return found;
}

CConversationWnd* CConversationList::FindByConference(IQPConference* conference)
{
    for (CConversationWnd* window : LiveWindows())
        if (HoldsConference(window, conference)) return window;
    return nullptr;
}

CConversationWnd* CConversationList::FindByUserID(const wchar_t* userId)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr || userId == nullptr) return nullptr;
    qpcom::ComPtr<IQPContact> contact;
    // The ID is resolved to a contact first because the comparison below is by directory name, not
    // by the ID text.
    if (FAILED(wrap::FindContactByUserID(user, userId, contact.Out())) || !contact) return nullptr;
    const qpcom::Bstr dn = wrap::GetUserDN(contact.Get());
    contact.Reset();
    for (CConversationWnd* window : LiveWindows()) {
        IQPConference* conference = window->Conference();
        if (conference == nullptr) continue;
        const long count = wrap::GetParticipantCount(conference);
        // A group is not the user's own window: with three participants it is skipped even if the
        // user is one of them. One participant is accepted as well as two.
        if (count < 1 || count > 2) continue;
        for (long i = 0; i < count; ++i) {
            qpcom::ComPtr<IQPContact> participant;
            if (FAILED(wrap::GetParticipant(conference, i, participant.Out())) || !participant) continue;
            // The comparison ignores case, and the first match in append order wins.
            if (lstrcmpiW(wrap::GetUserDN(participant.Get()).Text(), dn.Text()) == 0) return window;
        }
    }
    return nullptr;
}

CConversationWnd* CConversationList::FindOneToOneByConference(const wchar_t* ownUserId, IQPConference* conference)
{
    if (conference == nullptr) return nullptr;
    const long count = wrap::GetParticipantCount(conference);
    if (count > 2) return nullptr;
    const std::wstring own = ownUserId != nullptr ? ownUserId : L"";
    std::wstring taken;
    // Stops at the first participant who is not the user. With own ID "ann" and participants "Ann"
    // and "bob", "Ann" counts as the same user, the loop goes on, and "bob" is what FindByUserID
    // receives.
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPContact> participant;
        if (FAILED(wrap::GetParticipant(conference, i, participant.Out())) || !participant) continue;
        taken = wrap::GetUserID(participant.Get()).Text();
        // The whole ID: a user "bob" in a conference with "bobby" takes "bobby".
        if (!SameUserId(taken, own)) break;
    }
    return FindByUserID(taken.c_str());
}

int CConversationList::IsConversationWindow(HWND hwnd)
{
    for (CConversationWnd* window : windows_)
        if (!window->Destroyed() && window->Handle() == hwnd) return 1;
    return 0;
}

void CConversationList::PlaceNewWindow(HWND own, RECT* rect)
{
    if (rect == nullptr) return;
    long maxX = 0, maxY = 0;
    // With one monitor the desktop's client area starts at 0,0, so its right and bottom are the
    // limits.
    if (GetSystemMetrics(SM_CMONITORS) < 2) {
        RECT desktop{};
        GetClientRect(GetDesktopWindow(), &desktop);
        maxX = desktop.right;
        maxY = desktop.bottom;
    } else {
        // The virtual screen can start at a negative coordinate, so its far edge is origin plus
        // size: a 1280 wide monitor left of a 1920 wide primary gives -1280 + 3200 = 1920.
        maxX = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
        maxY = GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    }
    std::vector<WindowRect> others;
    for (CConversationWnd* window : LiveWindows()) {
        // The window being placed is left out, or it would be moved off itself.
        if (window->Handle() == own) continue;
        RECT r{};
        GetWindowRect(window->Handle(), &r);
        others.push_back({r.left, r.top, r.right, r.bottom});
    }
    const WindowRect placed = PlaceNewWindowRect(others, {rect->left, rect->top, rect->right, rect->bottom},
                                                 GetSystemMetrics(SM_CYCAPTION), maxX, maxY);
    *rect = RECT{placed.left, placed.top, placed.right, placed.bottom};
}

void CConversationList::Append(CConversationWnd* window)
{
    // Null is never stored, which lets the loops over the vector use each entry without a check.
    if (window != nullptr) windows_.push_back(window);
}

// Sleeps in steps of 5 ms, so at most 400 times, and not at all when the worker has already ended.
// No messages are handled on this thread meanwhile.
void CConversationList::DeleteWindow(CConversationWnd* window)
{
    // A worker that never started never reports its end: the wait is bounded.
    for (int waited = 0; !window->TypingWorkerEnded() && waited < 2000; waited += 5) Sleep(5);
    delete window;
}

void CConversationList::PurgeClosed()
{
    // Collected first, because erasing from the vector inside a loop over it would invalidate the
    // loop's iterator.
    std::vector<CConversationWnd*> closed;
    for (CConversationWnd* window : windows_)
        if (window->Destroyed()) closed.push_back(window);
    for (CConversationWnd* window : closed) {
        windows_.erase(std::find(windows_.begin(), windows_.end(), window));
        DeleteWindow(window);
    }
}

int CConversationList::CloseAll()
{
    while (!windows_.empty()) {
        CConversationWnd* first = windows_.front();
        if (first->IsWindow()) {
            // SendMessageW returns only after the window has handled WM_CLOSE, so the refusal can
            // be read on the next line.
            SendMessageW(first->Handle(), WM_CLOSE, 0, 0);
            if (first->CloseRefused() && first->IsWindow()) return 0;
        }
        // Removes the entry read at the top of the turn, which relies on the close handling
        // leaving it at the front.
        windows_.erase(windows_.begin());
        DeleteWindow(first);
    }
    return 1;
}

int CConversationList::DestroyAll(bool ask)
{
    while (!windows_.empty()) {
        CConversationWnd* first = windows_.front();
        if (first->IsWindow()) {
            // The answer to WM_CLOSE is not looked at here. Without the question the typing
            // notifier is stopped directly, so that DeleteWindow's wait can end.
            if (ask) SendMessageW(first->Handle(), WM_CLOSE, 0, 0);
            else first->StopTypingNotifier();
            // A window that refused to close is destroyed anyway, so unlike CloseAll this loop
            // does not stop early.
            if (first->IsWindow()) DestroyWindow(first->Handle());
        }
        windows_.erase(windows_.begin());
        DeleteWindow(first);
    }
    return 1;
}

void CConversationList::SetAllDisconnected(bool lost)
{
    for (CConversationWnd* window : LiveWindows()) window->SetDisconnected(lost);
}

void CConversationList::RefreshAll()
{
    for (CConversationWnd* window : LiveWindows()) window->Refresh();
}

void CConversationList::RepaintAll()
{
    for (CConversationWnd* window : LiveWindows()) window->ApplyColorScheme();
}

void CConversationList::NotifyStartedTyping(IQPConference* conference, IQPContact* contact)
{
    for (CConversationWnd* window : WindowsOf(conference)) window->ShowTypingNotice(contact);
}

void CConversationList::NotifyStoppedTyping(IQPConference* conference)
{
    for (CConversationWnd* window : WindowsOf(conference)) window->ClearTypingNotice();
}

int CConversationList::UpdatePresence(IQPContact* contact)
{
    // Goes to the live windows whatever their conference; AddParticipant itself drops contacts
    // that have no record there. It reads the user's own presence before it looks at the contact,
    // so a null contact still refreshes that.
    for (CConversationWnd* window : LiveWindows()) window->AddParticipant(contact);
    return 1;
}

int UpdatePresenceInConversations(IQPContact* contact)
{
    return CConversationList::Global().UpdatePresence(contact);
}

}  // namespace qpcl
