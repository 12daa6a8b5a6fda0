// The main window's private messages (WM_USER + N): what the provider event sink posts, what the
// reconnect worker, the activity hook, the automation facade and the client's child windows send. One
// table for every window that posts or handles them; "record" means a CPostedEvent in lParam, owned by
// the receiver (posted_event.h).
#pragma once

#include <windows.h>

namespace qpcl {

constexpr UINT WM_QP_RECONNECT_DONE = WM_USER + 2;       // lParam: the attempt's QPErrorCode, 0 on success
constexpr UINT WM_QP_AUTO_REPLY = WM_USER + 3;           // record
constexpr UINT WM_QP_START_CONVERSATION = WM_USER + 4;   // from the contact tree
constexpr UINT WM_QP_MESSAGE_RECEIVED = WM_USER + 5;     // record
constexpr UINT WM_QP_USER_DISCONNECTED = WM_USER + 7;    // wParam: QPDisconnectReason; record or 0
constexpr UINT WM_QP_PRESENCE_CHANGED = WM_USER + 8;     // record
constexpr UINT WM_QP_CONTACTS_CHANGED = WM_USER + 9;     // record
constexpr UINT WM_QP_ERROR = WM_USER + 14;               // record
constexpr UINT WM_QP_TRAY_NOTIFY = WM_USER + 15;         // wParam: icon id; lParam: the mouse message
constexpr UINT WM_QP_ACTIVITY = WM_USER + 16;            // lParam: positive idle, 0 active again
constexpr UINT WM_QP_STARTED_TYPING = WM_USER + 23;      // record
constexpr UINT WM_QP_STOPPED_TYPING = WM_USER + 24;      // record
constexpr UINT WM_QP_PROPERTIES = WM_USER + 25;
constexpr UINT WM_QP_URL_COMMAND_TEXT = WM_USER + 26;    // lParam: a BSTR command text the handler frees
constexpr UINT WM_QP_URL_COMMAND = WM_USER + 27;         // sent by a second start ("URLCommandMap")
constexpr UINT WM_QP_ADD_CONTACT = WM_USER + 29;
constexpr UINT WM_QP_FILE_RECEIVED = WM_USER + 35;       // record
constexpr UINT WM_QP_PARTICIPANT_LEFT = WM_USER + 37;    // record
constexpr UINT WM_QP_PARTICIPANT_JOINED = WM_USER + 38;  // record
constexpr UINT WM_QP_INVITATION = WM_USER + 39;          // record
constexpr UINT WM_QP_INVITATION_NOTIFY = WM_USER + 40;   // record
constexpr UINT WM_QP_INVITATION_REJECTED = WM_USER + 41; // record
constexpr UINT WM_QP_UNDELIVERABLE = WM_USER + 42;       // record
constexpr UINT WM_QP_INVITE = WM_USER + 43;              // lParam: a conversation window or 0
constexpr UINT WM_QP_CONFERENCE_CLOSED = WM_USER + 44;   // record
constexpr UINT WM_QP_ACCEPT_INVITATION = WM_USER + 47;   // lParam: the conference
constexpr UINT WM_QP_REJECT_INVITATION = WM_USER + 48;   // lParam: the conference
constexpr UINT WM_QP_OPTIONS = WM_USER + 49;             // wParam: the options page
// Sent by a transparent child button to its parent: the answer is a bitmap holding the parent's
// client-area background in client coordinates, or null.
constexpr UINT WM_QP_GET_BACKGROUND = WM_USER + 50;

// Whether `message` carries a record in lParam.
constexpr bool CarriesEventRecord(UINT message)
{
    switch (message) {
    case WM_QP_AUTO_REPLY:
    case WM_QP_MESSAGE_RECEIVED:
    case WM_QP_USER_DISCONNECTED:
    case WM_QP_PRESENCE_CHANGED:
    case WM_QP_CONTACTS_CHANGED:
    case WM_QP_ERROR:
    case WM_QP_STARTED_TYPING:
    case WM_QP_STOPPED_TYPING:
    case WM_QP_FILE_RECEIVED:
    case WM_QP_PARTICIPANT_LEFT:
    case WM_QP_PARTICIPANT_JOINED:
    case WM_QP_INVITATION:
    case WM_QP_INVITATION_NOTIFY:
    case WM_QP_INVITATION_REJECTED:
    case WM_QP_UNDELIVERABLE:
    case WM_QP_CONFERENCE_CLOSED:
        return true;
    default:
        return false;
    }
}

}  // namespace qpcl
