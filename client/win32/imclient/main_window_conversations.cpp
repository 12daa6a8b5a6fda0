// The main window's part in conversations: the provider's conference events routed to their windows
// (a message or file offer without one opens it), and the conversations the user starts from the
// contact list, by contact or by user ID, with the offline prompt.
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/offline_prompt.h"
#include "client/win32/imclient/posted_event.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Connects provider events and user requests with conversation windows, which are looked up in the
// shared CConversationList. An event handler takes its record from lParam, finds the window by
// conference and passes the event on; a message or file offer may open a window first. Messages
// that arrive without a user wait in pendingMessages_ until DeliverPendingMessages runs.
// Conversations started by the user first reuse a window or conference where that is allowed. New
// windows from both directions end in ShowNewConversation, which creates them, adds them to the
// list and posts their first showing.
void BringToTop(CConversationWnd* window)
{
    // Raising a minimized window would leave it minimized, so it is restored instead. The message
    // is sent, not posted, so the restore is done before the caller goes on to send text.
    if (IsIconic(window->Handle())) SendMessageW(window->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    else BringWindowToTop(window->Handle());
}

}  // namespace

// The shell opens whatever program is registered for mailto: targets, so no mail program is chosen
// here.
void ComposeEmail(const std::wstring& address)
{
    const std::wstring target = L"mailto:" + address;
    ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Incoming messages.

LRESULT CMainWnd::OnMessageReceived(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // Not const, unlike the records in the other handlers, because this one may be moved into the
    // pending queue.
    auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    if (user_) {
        DeliverMessage(record->conference.Get(), record->message.Get());
        return 0;
    }
    // With neither a user nor an earlier session there is nothing to reconnect to, and the message
    // is dropped.
    if (!sessionEstablished_) return 0;
    // Kept until the reconnect it starts brings a user back (dropped when it fails).
    pendingMessages_.push_back(std::move(record));
    // Called after the record is queued, so the message is already waiting whenever the new user
    // arrives.
    Reconnect(false);
    return 0;
}

void CMainWnd::DeliverPendingMessages()
{
    // The queue is moved out before anything is delivered. A message queued during delivery then
    // goes into the emptied member and cannot disturb the loop over the local vector.
    auto pending = std::move(pendingMessages_);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    pendingMessages_.clear();
    // The queue has already been taken at this point, so a call without a user discards the
    // waiting messages.
    if (!user_) return;
    for (auto& record : pending) DeliverMessage(record->conference.Get(), record->message.Get());
}

// Looks for a window in two steps: one that holds this very conference, then a one-to-one window
// that fits it, so that a conversation resumed under a new conference goes on in its old window.
// Only when both fail is a window opened.
void CMainWnd::DeliverMessage(IQPConference* conference, IQPReceiveInstantMessage* message)
{
    if (conference == nullptr || message == nullptr) return;
    CConversationList& list = CConversationList::Global();
    CConversationWnd* window = list.FindByConference(conference);
    if (window == nullptr && user_) {
        const qpcom::Bstr own = wrap::GetUserID(user_.Get());
        window = list.FindOneToOneByConference(own.Text(), conference);
        // The window is switched to the incoming conference only if IsConference gives 0 for the
        // one it holds. Otherwise it keeps its own, and the message is still shown there.
        if (window != nullptr && window->Conference() != nullptr && wrap::IsConference(window->Conference()) == 0)
            wrap::SetConference(window->Conference(), conference);
    }
    bool popupShown = false;
    if (window == nullptr) {
        // The alert setting matters only for a message without a window; later messages go
        // straight to the window they find.
        if (CClientSettings::Global().GetShowFirstMessageInAlert()) {
            popup_.ShowMessage(conference, message, wrap::GetText(message, QPFmtPlain).Text());
            popupShown = true;
        }
        // Not forced, because the other side started this: the window must not push itself in
        // front of another program.
        window = OpenConversationWindow(conference, nullptr, L"", false);
        if (window == nullptr) return;
    }
    // popupShown lets the window know that the alert has already announced this message.
    window->ShowReceivedMessage(message, popupShown);
}

// Conference events for existing windows.

LRESULT CMainWnd::OnAutoReplyEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    // An automatic reply never opens a window; without one it is dropped.
    if (CConversationWnd* window = CConversationList::Global().FindByConference(record->conference.Get()))
        window->ShowAutoReply(record->message.Get(), record->eventTime);
    return 0;
}

// Serves both departures: left is true for a participant who left and false for an invitee who
// declined. It decides whether the window is told of the departure.
void CMainWnd::ApplyDepartureRule(IQPConference* conference, IQPContact* contact, DATE time, bool left)
{
    CConversationWnd* window = CConversationList::Global().FindByConference(conference);
    if (window == nullptr) return;
    // An invitee who declined never joined, so the entry made by OnInvitationNotifyEvent is taken
    // back here, even if the test below then fails.
    if (!left) window->RemoveInvitee(contact);
    const int records = window->Participants().Count();
    // With 3 records the departure is always passed on. With 2 it is passed on only if the
    // conference itself counts 1 participant; with 2 records and a count of 2, or with a single
    // record, the window is not told.
    if (records > 2 || (records == 2 && wrap::GetParticipantCount(conference) == 1))
        window->OnParticipantLeft(contact, time, left);
}

LRESULT CMainWnd::OnParticipantLeftEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    ApplyDepartureRule(record->conference.Get(), record->contact.Get(), record->eventTime, true);
    // Automation clients are told whether or not a window exists for the conference, and after the
    // window has been updated.
    CClientObjectList::FireParticipantLeft(record->conference.Get(), record->contact.Get());
    return 0;
}

LRESULT CMainWnd::OnInvitationRejectedEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    ApplyDepartureRule(record->conference.Get(), record->contact.Get(), record->eventTime, false);
    CClientObjectList::FireInvitationRejected(record->conference.Get(), record->contact.Get());
    return 0;
}

LRESULT CMainWnd::OnParticipantJoinedEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    if (CConversationWnd* window = CConversationList::Global().FindByConference(record->conference.Get())) {
        IQPContact* contact = record->contact.Get();
        // Someone who joins stops being an invitee and becomes a participant, so the invitee entry
        // goes before the participant is added.
        window->RemoveInvitee(contact);
        window->NoteParticipantJoined(contact, record->eventTime);
        window->UpdateTitle();
        window->MarkParticipantJoined(contact);
        window->AddParticipant(contact);
    }
    CClientObjectList::FireParticipantJoined(record->conference.Get(), record->contact.Get());
    return 0;
}

LRESULT CMainWnd::OnInvitationNotifyEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    // The invitee stays listed until OnParticipantJoinedEvent or ApplyDepartureRule removes the
    // entry.
    if (CConversationWnd* window = CConversationList::Global().FindByConference(record->conference.Get()))
        window->AddInvitee(record->contact.Get());
    CClientObjectList::FireInvitationNotify(record->conference.Get(), record->contact.Get());
    return 0;
}

LRESULT CMainWnd::OnUndeliverableEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    if (CConversationWnd* window = CConversationList::Global().FindByConference(record->conference.Get()))
        window->NoteUndeliverable(record->contact.Get());
    // Automation clients get only the contact here; the conference is not passed on.
    CClientObjectList::FireMessageUndeliverable(record->contact.Get());
    return 0;
}

LRESULT CMainWnd::OnTypingEvent(UINT message, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record) return 0;
    // Both typing messages share this handler, and any message but the started one counts as
    // stopped. The stop needs no contact.
    if (message == WM_QP_STARTED_TYPING)
        CConversationList::Global().NotifyStartedTyping(record->conference.Get(), record->contact.Get());
    else
        CConversationList::Global().NotifyStoppedTyping(record->conference.Get());
    return 0;
}

// A file offer shows in the conversation's window, opened for it when there is none.
LRESULT CMainWnd::OnFileReceivedEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto record = TakePostedEvent(lParam);
    if (!record || !record->conference) return 0;
    CConversationWnd* window = CConversationList::Global().FindByConference(record->conference.Get());
    // Noted before the window is opened, since afterwards the pointer no longer tells a new window
    // from an existing one.
    const bool opened = window == nullptr;
    if (opened) window = OpenConversationWindow(record->conference.Get(), nullptr, L"", false);
    if (window != nullptr) window->ShowFileOffer(record->file.Get(), opened, record->eventTime);
    return 0;
}

LRESULT CMainWnd::OnStartConversationMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    StartConversation();
    return 0;
}

// Starting conversations.

int CMainWnd::StartConversation()
{
    // The result is 1 when the invite sheet was shown or the selection was worked through, and 0
    // when there is no user for the sheet, the people cannot be reached, the user declines or the
    // first window does not open.
    CContactListWnd& pane = contactList_;
    const int n = pane.GetSelectedCount();
    // With nothing selected the invite sheet asks for the people.
    if (n == 0) {
        if (!user_) return 0;
        ShowInviteSheet(nullptr);
        return 1;
    }
    // The selection is copied first, because the boxes and windows below let other messages run,
    // which could change the selection in the middle of the walk.
    std::vector<IQPContact*> selected;
    for (IQPContact* contact = pane.GetNextSelectedContact(true); contact != nullptr;
         contact = pane.GetNextSelectedContact(false))
        selected.push_back(contact);
    // Several contacts get one question for all of them. A single contact skips this and gets the
    // offline prompt of StartConversationWithContact instead.
    if (n > 1) {
        std::wstring names;
        bool reachable = false;
        for (IQPContact* contact : selected) {
            if (IsUnreachablePresence(wrap::GetAvailability(contact))) {
                names += (names.empty() ? L"" : L"\n\r") + std::wstring(GetContactDisplayName(contact).Text());
            } else {
                reachable = true;
            }
        }
        if (!names.empty()) {
            std::wstring text = LoadResString(IDS_CONV_NOT_ONLINE) + names;
            // With nobody reachable there is nothing to continue with, so the box only warns. If
            // one of three contacts is unreachable, the box names that one, and Yes goes on with
            // the other two.
            if (!reachable) {
                ShowMessageBoxEx(text, MB_ICONWARNING);
                return 0;
            }
            text += LoadResString(IDS_CONV_CONTINUE);
            if (AskYesNo(text) != IDYES) return 0;
        }
    }
    CConversationWnd* window = nullptr;
    for (IQPContact* contact : selected) {
        // Presence is read again, so a contact who became unreachable while the question was open
        // is left out as well.
        if (n > 1 && IsUnreachablePresence(wrap::GetAvailability(contact))) continue;
        if (window == nullptr) {
            // The first reachable contact opens the window or, with multi_ off, may bring back an
            // existing one; the remaining contacts are invited into it.
            window = StartConversationWithContact(contact, L"", multi_);
            if (window == nullptr) return 0;
        } else {
            window->InviteUser(contact);
        }
    }
    return 1;
}

// Returns null whenever no window results, which includes the cases where an e-mail is composed
// instead. forceNew skips the search for an existing window and also the one for an existing
// conference.
CConversationWnd* CMainWnd::StartConversationWithContact(IQPContact* contact, const std::wstring& text, bool forceNew)
{
    if (!user_ || contact == nullptr) return nullptr;
    const QPPresenceState own = wrap::GetAvailability(user_.Get());
    if (own == QPPrsOffline || own == QPPrsInvalid) {
        ShowMessageByIdEx(IDS_CONV_APPEAR_OFFLINE, MB_ICONINFORMATION);
        return nullptr;
    }
    CConversationList& list = CConversationList::Global();
    if (!forceNew) {
        // An existing window is used before the contact's presence is looked at, so an open
        // conversation brings no offline prompt. Any text is sent in it at once.
        if (CConversationWnd* window = list.FindByUserID(wrap::GetUserID(contact).Text())) {
            BringToTop(window);
            if (!text.empty()) {
                window->SetComposeText(text);
                window->SendComposedMessage();
            }
            return window;
        }
    }
    const QPPresenceState presence = wrap::GetAvailability(contact);
    if (IsUnreachablePresence(presence)) {
        CClientSettings& settings = CClientSettings::Global();
        if (settings.GetPromptWhenOffline()) {
            COfflinePromptDlg prompt;
            prompt.shownName = GetContactDisplayName(contact).Text();
            prompt.presence = presence;
            if (prompt.DoModal(State().languageLibrary, IDD_OFFLINE_PROMPT, hwnd_) != IDOK) return nullptr;
            // The choice is kept even if the prompt stays on. It takes effect without a question
            // once the user turns the prompt off.
            settings.SetEmailWhenOffline(prompt.choice == COfflinePromptDlg::kEmail);
            if (!prompt.askAgain) settings.SetPromptWhenOffline(false);
            // The client may have begun to shut down while the modal prompt was open, and then no
            // window or mail may follow.
            if (State().shuttingDown) return nullptr;
            if (prompt.choice == COfflinePromptDlg::kEmail) {
                ComposeEmail(wrap::GetEMailAddress(contact).Text());
                return nullptr;
            }
        } else if (settings.GetEmailWhenOffline()) {
            // With the prompt off, the stored choice decides: e-mail ends the attempt here,
            // otherwise the conversation is opened for the unreachable contact.
            ComposeEmail(wrap::GetEMailAddress(contact).Text());
            return nullptr;
        }
    }
    // These two presences end the attempt whatever the offline settings allowed; a contact who is
    // merely offline goes on.
    if (presence == QPPrsInvalid || presence == QPPrsUnknown) return nullptr;
    qpcom::ComPtr<IQPConference> conference;
    // FindOneToOneConference hands over a counted reference, and Adopt takes it without adding
    // another.
    if (!forceNew) conference = qpcom::ComPtr<IQPConference>::Adopt(FindOneToOneConference(wrap::GetUserID(contact).Text()));
    return OpenConversationWindowForContact(conference.Get(), contact, text);
}

// Works from a bare ID, so there is no contact whose presence could be checked and no offline
// prompt. An existing window for the ID is always reused, and a new one is opened as forced.
CConversationWnd* CMainWnd::StartConversationWithUserID(const std::wstring& userId, const std::wstring& text)
{
    if (!user_) return nullptr;
    const QPPresenceState own = wrap::GetAvailability(user_.Get());
    if (own == QPPrsOffline || own == QPPrsInvalid) {
        ShowMessageByIdEx(IDS_CONV_APPEAR_OFFLINE, MB_ICONINFORMATION);
        return nullptr;
    }
    if (userId.empty()) {
        ShowMessageBoxEx(FormatText(LoadResString(IDS_CONV_NO_USER_ID), 512, GetProductName().c_str()), MB_ICONHAND);
        return nullptr;
    }
    if (CConversationWnd* window = CConversationList::Global().FindByUserID(userId.c_str())) {
        BringToTop(window);
        if (!text.empty()) {
            window->SetComposeText(text);
            window->SendComposedMessage();
        }
        return window;
    }
    const auto conference = qpcom::ComPtr<IQPConference>::Adopt(FindOneToOneConference(userId.c_str()));
    return OpenConversationWindow(conference.Get(), userId.c_str(), text, true);
}

// Takes part in the given conference or, without one, starts a new one with userId. With both
// null, or when the start fails, it returns null and the unique_ptr destroys the unused window.
CConversationWnd* CMainWnd::OpenConversationWindow(IQPConference* conference, const wchar_t* userId,
                                                   const std::wstring& text, bool forced)
{
    auto window = std::make_unique<CConversationWnd>();
    if (conference != nullptr) window->SetConference(conference);
    else if (userId == nullptr || !window->StartConferenceWithUserID(user_.Get(), userId)) return nullptr;
    return ShowNewConversation(std::move(window), text, forced);
}

CConversationWnd* CMainWnd::OpenConversationWindowForContact(IQPConference* conference, IQPContact* contact,
                                                             const std::wstring& text)
{
    auto window = std::make_unique<CConversationWnd>();
    // The new conference is started from the contact object here, not from an ID; a failed start
    // again discards the window.
    if (conference != nullptr) window->SetConference(conference);
    else if (!window->StartConferenceWithContact(user_.Get(), contact)) return nullptr;
    return ShowNewConversation(std::move(window), text, false);
}

CConversationWnd* CMainWnd::ShowNewConversation(std::unique_ptr<CConversationWnd> window, const std::wstring& text,
                                                bool forced)
{
    window->SetStartOptions(multi_, labMode_);
    // Read before the window is created, because creating it could change which window is in
    // front.
    HWND front = GetForegroundWindow();
    if (!window->CreateConversation(nullptr)) return nullptr;
    if (!text.empty()) {
        window->SetComposeText(text);
        window->SendComposedMessage();
    }
    CConversationList& list = CConversationList::Global();
    // Closed windows are cleared out before the new one is added.
    list.PurgeClosed();
    // Up to here an early return destroys the window. From now on the unique_ptr no longer owns
    // it, and callers get a plain pointer that they must not delete.
    CConversationWnd* shown = window.release();
    list.Append(shown);
    // The place in the window order depends on what the user was doing. A forced window, or one
    // opened while the main window was in front, gets null, which is HWND_TOP. If a conversation
    // was in front, the new one goes behind it; with another program in front it goes to the
    // bottom.
    HWND insertAfter = HWND_BOTTOM;
    if (forced || front == hwnd_) insertAfter = nullptr;
    else if (list.IsConversationWindow(front) != 0) insertAfter = front;
    // Posted so that the caller can finish first: DeliverMessage, for example, puts the received
    // message into the window after this method returns.
    PostMessageW(shown->Handle(), WM_CONV_FIRST_SHOW, reinterpret_cast<WPARAM>(front),
                 reinterpret_cast<LPARAM>(insertAfter));
    return shown;
}

// Searches the user's conferences for one with at most two participants that includes userId. The
// caller owns the returned reference and must release it; null means that none was found.
IQPConference* CMainWnd::FindOneToOneConference(const wchar_t* userId)
{
    if (!user_ || userId == nullptr) return nullptr;
    const long count = wrap::GetConferenceCount(user_.Get());
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPConference> conference;
        // A conference that cannot be fetched is passed over, so one failure does not end the
        // search.
        if (FAILED(wrap::GetConference(user_.Get(), i, conference.Out())) || !conference) continue;
        const long participants = wrap::GetParticipantCount(conference.Get());
        // Three or more participants make a group, which must not be taken for a private
        // conversation even if the wanted person is in it.
        if (participants > 2) continue;
        for (long k = 0; k < participants; ++k) {
            qpcom::ComPtr<IQPContact> participant;
            if (FAILED(wrap::GetParticipant(conference.Get(), k, participant.Out())) || !participant) continue;
            // IDs are compared without regard to case. Detach keeps the reference alive after the
            // local ComPtr is gone.
            if (lstrcmpiW(wrap::GetUserID(participant.Get()).Text(), userId) == 0) return conference.Detach();
        }
    }
    return nullptr;
}

}  // namespace qpcl
