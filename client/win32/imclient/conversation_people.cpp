// A conversation's participants: the records made from the conference and at invitation time, what a
// join, a presence change or a departure changes in the panes, header and title, inviting, and the
// read-only state while the connection is lost.
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// A record's shown name: the display name, else the display user ID (when asked), else the user ID.
std::wstring ShownNameOf(IQPContact* contact, const std::wstring& userId, bool tryDisplayId)
{
    std::wstring name = GetContactDisplayName(contact).Text();
    if (name.empty() && tryDisplayId) name = wrap::GetDisplayUserID(contact).Text();
    return name.empty() ? userId : name;
}

// The side panel receives and removes presence entries under this name, so AddParticipant and
// OnParticipantLeft must both build it here.
std::wstring SideNameOf(IQPContact* contact)
{
    std::wstring name = GetContactDisplayName(contact).Text();
    return name.empty() ? std::wstring(wrap::GetDisplayUserID(contact).Text()) : name;
}

}  // namespace

// The new conference is stored only after the participant was added. On a failure the local
// pointer releases it and conference_ keeps its former value.
bool CConversationWnd::StartConferenceWithUserID(IQPUser* user, const wchar_t* userId)
{
    if (user == nullptr || userId == nullptr) return false;
    qpcom::ComPtr<IQPConference> conference;
    if (FAILED(wrap::CreateConference(user, conference.Out())) || !conference) return false;
    if (FAILED(wrap::AddParticipant(conference.Get(), userId))) return false;
    conference_ = std::move(conference);
    return true;
}

bool CConversationWnd::StartConferenceWithContact(IQPUser* user, IQPContact* contact)
{
    if (user == nullptr || contact == nullptr) return false;
    qpcom::ComPtr<IQPConference> conference;
    if (FAILED(wrap::CreateConference(user, conference.Out())) || !conference) return false;
    if (FAILED(wrap::AddContact(conference.Get(), contact))) {
        // The unused conference is released before a message is shown, not after the user has
        // dismissed it.
        conference.Reset();
        // The session's last error tells an attempt to add oneself from other failures, and only
        // that case has its own text.
        if (CClientSession::Global().GetLastError() == QPErrCantAddSelf)
            ShowMessageByIdEx(IDS_CONV_CANT_ADD_SELF, MB_ICONINFORMATION);
        else
            ShowProviderError(QPErrNone);
        return false;
    }
    conference_ = std::move(conference);
    return true;
}

// Makes records only, the user's own included, and adds no rows; the pane's Fill does that on
// creation. Nothing checks for duplicates, so it is meant for an empty list.
void CConversationWnd::BuildRecords()
{
    const long count = wrap::GetParticipantCount(conference_.Get());
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPContact> contact;
        if (FAILED(wrap::GetParticipant(conference_.Get(), i, contact.Out())) || !contact) continue;
        auto* record = new CConversationParticipant;
        record->userId = wrap::GetUserID(contact.Get()).Text();
        record->shownName = ShownNameOf(contact.Get(), record->userId, false);
        // Moved last, because the ID and the name above are read through this pointer.
        record->contact = std::move(contact);
        participants_.Append(record, ownUserId_);
    }
}

// Adds the people on the conference's invitee list who have no record yet. The list is fetched
// once and released after the loop, so the loop body skips an entry with continue and must not
// return.
void CConversationWnd::LoadParticipants()
{
    if (!conference_) return;
    const long count = wrap::GetInviteeList(conference_.Get());
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPContact> contact;
        long invited = 0;
        if (FAILED(wrap::GetInvitee(conference_.Get(), i, contact.Out(), &invited)) || !contact) continue;
        // Someone who already has a record gets neither a second record nor a second row.
        if (participants_.Contains(contact.Get())) continue;
        auto* record = new CConversationParticipant;
        record->userId = wrap::GetUserID(contact.Get()).Text();
        record->shownName = ShownNameOf(contact.Get(), record->userId, false);
        // Copied, not moved as in BuildRecords, because the pane still needs the contact below.
        record->contact = contact;
        participants_.Append(record, ownUserId_);
        // The user gets a record, for the colour and the count, but no row.
        if (!SameUserId(record->userId, ownUserId_)) {
            participantsPane_.AddContact(contact.Get());
            if (invited != 0) participantsPane_.SetInvitedMark(contact.Get(), true);
        }
    }
    wrap::ReleaseInviteeList(conference_.Get());
    UpdateTitle();
    if (header_.IsWindow()) InvalidateRect(header_.Handle(), nullptr, FALSE);
    ForgetPaintCaches();
}

// Adds row and record together, and only for someone without a record. A known participant can
// still receive the invited mark, so a repeated invitation makes no duplicate.
void CConversationWnd::AddParticipantRecord(IQPContact* contact, bool invited)
{
    if (!conference_ || contact == nullptr) return;
    if (!participants_.Contains(contact)) {
        participantsPane_.AddContact(contact);
        auto* record = new CConversationParticipant;
        record->userId = wrap::GetUserID(contact).Text();
        record->shownName = ShownNameOf(contact, record->userId, true);
        record->contact = contact;
        participants_.Append(record, ownUserId_);
    }
    if (invited) participantsPane_.SetInvitedMark(contact, true);
    // AddParticipant and OnParticipantLeft repaint the header only at two records or fewer, so the
    // step from two to three has to be caught here.
    if (participants_.Count() == 3) {
        ForgetPaintCaches();
        if (header_.IsWindow()) InvalidateRect(header_.Handle(), nullptr, FALSE);
    }
}

void CConversationWnd::AddInvitee(IQPContact* contact)
{
    if (contact == nullptr) return;
    sidePanel_.AddInvitee(GetContactDisplayName(contact).Text());
    // The layout runs before the areas are invalidated, so that they are repainted at their new
    // places.
    Layout();
    for (HWND h : {sidePanel_.Handle(), panelSplitter_.Handle(), sideRule_.Handle(), transcript_.Handle()})
        if (h != nullptr) InvalidateRect(h, nullptr, TRUE);
    AddParticipantRecord(contact, true);
}

// Takes only the name off the side panel; the participant record and the pane's row stay. The name
// has to be the display name that AddInvitee used.
void CConversationWnd::RemoveInvitee(IQPContact* contact)
{
    if (contact == nullptr) return;
    sidePanel_.RemoveInvitee(GetContactDisplayName(contact).Text());
    sidePanel_.Rebuild();
    Layout();
}

void CConversationWnd::MarkParticipantJoined(IQPContact* contact)
{
    participantsPane_.SetInvitedMark(contact, false);
}

// Without a logged-in user the last known presence stays.
void CConversationWnd::RefreshOwnPresence()
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return;
    ownPresence_ = wrap::GetAvailability(user);
    sidePanel_.SetOwnPresence(ownPresence_);
}

// Takes in a presence change; in spite of its name it adds no record.
// CConversationList::UpdatePresence calls it for each live window, so the contact may well be a
// stranger to this conversation.
void CConversationWnd::AddParticipant(IQPContact* contact)
{
    if (!transcript_.IsWindow()) return;
    // Comes before the checks on the contact, so the user's own presence is refreshed even for a
    // null contact.
    RefreshOwnPresence();
    if (contact == nullptr) return;
    const std::wstring userId = wrap::GetUserID(contact).Text();
    const std::wstring name = SideNameOf(contact);
    const QPPresenceState presence = wrap::GetAvailability(contact);
    // The user's own change ends here, since RefreshOwnPresence has already taken it.
    if (SameUserId(userId, ownUserId_)) return;
    if (participants_.Count() <= 2) {
        ForgetPaintCaches();
        InvalidateRect(header_.Handle(), nullptr, FALSE);
    }
    // Contacts without a record must not reach the side panel.
    if (participants_.IndexOf(userId) < 0) return;
    sidePanel_.TakePresence(presence, name);
    Layout();
    for (HWND h : {sidePanel_.Handle(), sideRule_.Handle(), transcript_.Handle()})
        if (h != nullptr) InvalidateRect(h, nullptr, TRUE);
    // With more than two records the change shows in the side panel only.
    if (participants_.Count() <= 2) NotePresenceChange(presence, name);
}

void CConversationWnd::OnParticipantLeft(IQPContact* contact, DATE time, bool notice)
{
    if (contact == nullptr) return;
    participantsPane_.RemoveContact(contact);
    // The notice is written while the leaving participant still has a record.
    if (notice) WriteNotice(contact, IDS_CONV_LEFT, time);
    participants_.RemoveByUserID(wrap::GetUserID(contact).Text());
    ForgetPaintCaches();
    // The count is taken after the removal, so going from three to two repaints the header.
    if (participants_.Count() <= 2) InvalidateRect(header_.Handle(), nullptr, FALSE);
    sidePanel_.RemoveFromStates(SideNameOf(contact));
    Layout();
    InvalidateRect(transcript_.Handle(), nullptr, TRUE);
    InvalidateRect(sidePanel_.Handle(), nullptr, TRUE);
    UpdateTitle();
}

bool CConversationWnd::InviteUser(IQPContact* contact)
{
    if (!conference_ || contact == nullptr) return false;
    // Checked before sending, so someone who already has a record is not invited again.
    if (participants_.Contains(contact)) {
        ShowMessageBoxEx(FormatText(LoadResString(IDS_CONV_ALREADY_IN), 512, GetContactDisplayName(contact).Text()),
                         MB_ICONINFORMATION);
        return false;
    }
    const HRESULT hr = wrap::SendInvitation(conference_.Get(), contact, L"");
    if (wrap::GetParticipantCount(conference_.Get()) == 2) AddParticipantRecord(contact, false);
    return SUCCEEDED(hr);
}

// Invites each contact that can be reached and gathers the rest into one message at the end. For a
// null entry, an offline Ann and an available Bob, Bob is invited and one box names Ann, with the
// text for unresolved entries added below.
void CConversationWnd::InviteContacts(IQPContact** contacts, int count)
{
    bool unresolved = false;
    std::wstring names;
    for (int i = 0; i < count; ++i) {
        IQPContact* contact = contacts[i];
        if (contact == nullptr) {
            unresolved = true;
            continue;
        }
        const QPPresenceState presence = wrap::GetAvailability(contact);
        // Unknown presence is treated like offline: the contact is named in the message, not
        // invited.
        if (presence == QPPrsInvalid || presence == QPPrsOffline || presence == QPPrsUnknown) {
            names += (names.empty() ? L"" : L",") + std::wstring(wrap::GetFullName(contact).Text());
            continue;
        }
        InviteUser(contact);
    }
    if (!names.empty()) {
        std::wstring text = FormatText(LoadResString(IDS_CONV_OFFLINE_NOT_INVITED), 1024, names.c_str());
        if (unresolved) text += L"\r\n\r\n" + LoadResString(IDS_CONV_UNRESOLVED_DROP);
        ShowMessageBoxEx(text, MB_ICONINFORMATION);
    } else if (unresolved) {
        ShowMessageByIdEx(IDS_CONV_UNRESOLVED_DROP, MB_ICONINFORMATION);
    }
}

bool CConversationWnd::CanInvite()
{
    // Only a conversation of exactly two records can answer false; with any other count inviting
    // is allowed.
    if (participants_.Count() != 2) return true;
    CConversationParticipant* other = participants_.At(0);
    // The user's own record can be first or second, so the other party is whichever is not the
    // user.
    if (other != nullptr && SameUserId(other->userId, ownUserId_)) other = participants_.At(1);
    // With no contact there is no presence to ask for, and inviting stays allowed.
    if (other == nullptr || !other->contact) return true;
    const QPPresenceState presence = wrap::GetAvailability(other->contact.Get());
    // Lists the states that permit inviting, so offline, invalid and unknown all answer false.
    return presence == QPPrsBusy || presence == QPPrsAway || presence == QPPrsIdle || presence == QPPrsAvailable;
}

// On loss, drops the conference and makes the compose box read-only; on return, builds a new
// conference from the records. The records are kept throughout, because they are the only source
// for that.
void CConversationWnd::SetDisconnected(bool on)
{
    disconnected_ = on;
    if (on) {
        // A repeated loss finds no conference and skips the wait.
        if (conference_) {
            // The notifier's last state goes out before the conference does (bounded: a send to a lost
            // connection fails soon, and a worker that never started has nothing pending).
            for (int waited = 0; typingNotifier_.Pending() && waited < 2000; waited += 5) Sleep(5);
            conference_.Reset();
            participantsPane_.SetConference(nullptr);
        }
        EnableWindow(compose_.Handle(), FALSE);
        ClearTypingNotice();
    } else {
        IQPUser* user = CClientSession::Global().GetUser();
        // Only conversations of up to two records are rebuilt. A group of three, or any
        // conversation without a logged-in user, keeps its compose box disabled and stays without
        // a conference.
        if (participants_.Count() <= 2 && user != nullptr) {
            qpcom::ComPtr<IQPConference> conference;
            if (SUCCEEDED(wrap::CreateConference(user, conference.Out())) && conference) {
                for (int i = 0; i < participants_.Count(); ++i) {
                    const CConversationParticipant* record = participants_.At(i);
                    // Only the other party is added, as when a conference is first started.
                    if (!SameUserId(record->userId, ownUserId_))
                        wrap::AddParticipant(conference.Get(), record->userId.c_str());
                }
                conference_ = std::move(conference);
                // The pane holds its own reference, which was cleared on the loss and must be
                // given the new conference.
                participantsPane_.SetConference(conference_.Get());
                // Enabled only once a conference exists, so a failed CreateConference leaves the
                // box disabled.
                EnableWindow(compose_.Handle(), TRUE);
            }
        }
    }
    ForgetPaintCaches();
    if (header_.IsWindow()) InvalidateRect(header_.Handle(), nullptr, FALSE);
}

void CConversationWnd::Refresh()
{
    RefreshOwnPresence();
    sidePanel_.Rebuild();
    Layout();
    for (HWND h : {transcript_.Handle(), sidePanel_.Handle(), sideRule_.Handle()}) {
        // For InvalidateRect a null handle means every window on the screen, so a missing window
        // is skipped.
        if (h == nullptr) continue;
        InvalidateRect(h, nullptr, TRUE);
        // Paints at once, without waiting for the message queue.
        UpdateWindow(h);
    }
}

}  // namespace qpcl
