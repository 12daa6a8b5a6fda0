// CContactTreeItem: one row of a contact tree (a folder of the root, or a contact), and the rules that
// depend on a row alone: the two sort orders, the filter, the presence icon, whether a status is worth
// showing after the name, and which alert a presence change raises. The rows are made and deleted only
// by their tree (contact_tree.h); the rules are free functions so that they can be checked on rows
// made by hand. Main thread.
#pragma once

#include <windows.h>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

struct CContactTreeItem {
    enum Kind { kFolder = 1, kContact = 2 };

    int kind = kContact;
    long sequence = 0;
    qpcom::Bstr name;    // the folder's name or the contact's shown name
    qpcom::Bstr suffix;  // empty, or "(" + status text + ")"
    RECT rect{};         // where the row was last painted; empty while it is off screen
    bool placeholder = false;
    bool selected = false;
    bool expanded = false;
    bool invited = false;
    // A folder row's folder; a contact row's containing folder (the root for top-level contacts).
    qpcom::ComPtr<IQPFolder> folder;
    QPPresenceState state = QPPrsOffline;  // folders stay offline
    qpcom::Bstr statusText;
    qpcom::ComPtr<IQPContact> contact;
    CContactTreeItem* parent = nullptr;  // the folder row of a contact inside a folder
    qpcom::Bstr userId;

    bool IsFolder() const { return kind == kFolder; }
    bool IsContact() const { return kind == kContact; }
};

// The order of two rows in sort mode 1: the root's contacts first (higher presence first, then by name
// with lstrcmpW), then each folder by name followed directly by its contacts in the same order.
// Negative, zero or positive; null rows compare equal.
int CompareByPresence(const CContactTreeItem* left, const CContactTreeItem* right);
// The order of two rows in sort mode 0: by sequence numbers, each folder's contacts after it.
int CompareBySequence(const CContactTreeItem* left, const CContactTreeItem* right);

// Whether a state counts as online: anything but invalid, offline and unknown.
constexpr bool IsOnlineState(QPPresenceState state)
{
    return state != QPPrsInvalid && state != QPPrsOffline && state != QPPrsUnknown;
}

// Whether a presence change in filter mode `filter` rebuilds the displayed rows (it crosses between
// offline or unknown and the rest) rather than only re-sorting them; a change to or from invalid does not.
constexpr bool PresenceChangeRebuilds(int filter, QPPresenceState oldState, QPPresenceState newState)
{
    const auto offline = [](QPPresenceState s) { return s == QPPrsOffline || s == QPPrsUnknown; };
    return filter == 1 && (offline(oldState) || offline(newState));
}

// Whether filter mode `filter` (0 all, 1 online only, 2 folders only) admits the row.
bool FilterAdmits(int filter, const CContactTreeItem& row);

// The cell of the presence picture strip for the row.
int IconCell(const CContactTreeItem& row);

// Whether the status text is shown after the name without a screen reader: invited, busy, away, idle,
// or available with a text other than the standard `availableText`.
bool StatusWorthShowing(const CContactTreeItem& row, const wchar_t* availableText);

// What a presence change of a contact in the main list raises.
struct PresenceAlert {
    enum Kind { kNone, kCameOnline, kWentOffline };
    Kind kind = kNone;
    bool sound = false;  // play the open (came online) or close (went offline) sound
    bool popup = false;  // show the popup
};
// `quiet`: the user asked for no sounds unless available and is not; `showOpen` / `showClose`: the
// user's choice of popups for contacts coming online and going offline.
PresenceAlert DecidePresenceAlert(QPPresenceState oldState, QPPresenceState newState, bool quiet, bool showOpen,
                                  bool showClose);

}  // namespace qpcl
