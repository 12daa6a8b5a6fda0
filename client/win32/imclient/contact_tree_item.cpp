// The rules of a contact tree's rows.
#include "client/win32/imclient/contact_tree_item.h"

namespace qpcl {

namespace {

// Compares instead of subtracting, since a difference such as -2000000000 minus 2000000000 would
// overflow a 32-bit long and flip the order.
int Sign(long a, long b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareNames(const qpcom::Bstr& a, const qpcom::Bstr& b)
{
    return lstrcmpW(a.Text(), b.Text());
}

}  // namespace

int CompareByPresence(const CContactTreeItem* l, const CContactTreeItem* r)
{
    if (l == nullptr || r == nullptr || l == r) return 0;
    // Two top-level rows both have a null parent, so root contacts and folders meet here and the
    // kind decides first. Folders all carry the same state and fall through to the name.
    if (l->parent == r->parent) {
        if (l->kind != r->kind) return l->IsContact() ? -1 : 1;
        if (l->state != r->state) return l->state > r->state ? -1 : 1;
        return CompareNames(l->name, r->name);
    }
    // The parents differ, so r lies inside a folder. When l is a different folder, r is stood in
    // for by its own folder, which keeps a folder's contacts together.
    if (l->parent == nullptr) {
        if (l->IsContact() || l == r->parent) return -1;
        return CompareNames(l->name, r->parent->name);
    }
    // The mirror image of the branch above; swapping the arguments must flip the sign or the sort
    // would be inconsistent.
    if (r->parent == nullptr) {
        if (r->IsContact() || r == l->parent) return 1;
        return CompareNames(l->parent->name, r->name);
    }
    return CompareNames(l->parent->name, r->parent->name);
}

// A nested contact takes its folder's place among other rows. With a folder numbered 5, its
// contact numbered 9 still sorts before a root contact numbered 7, because 5 is compared with 7.
int CompareBySequence(const CContactTreeItem* l, const CContactTreeItem* r)
{
    if (l == nullptr || r == nullptr || l == r) return 0;
    if (l->parent == r->parent) return Sign(l->sequence, r->sequence);
    if (l->parent == nullptr) {
        if (l == r->parent) return -1;
        return Sign(l->sequence, r->parent->sequence);
    }
    if (r->parent == nullptr) {
        if (r == l->parent) return 1;
        return Sign(l->parent->sequence, r->sequence);
    }
    return Sign(l->parent->sequence, r->parent->sequence);
}

bool FilterAdmits(int filter, const CContactTreeItem& row)
{
    // Folders pass in every mode, so a mode without its own case, such as 2, leaves just the
    // folders.
    if (row.IsFolder()) return true;
    switch (filter) {
    case 0: return true;
    case 1: return IsOnlineState(row.state);
    default: return false;
    }
}

int IconCell(const CContactTreeItem& row)
{
    if (row.IsFolder()) return row.expanded ? 1 : 0;
    switch (row.state) {
    case QPPrsAvailable: return 2;
    case QPPrsAway:
    case QPPrsIdle: return 3;
    case QPPrsBusy: return 4;
    case QPPrsOffline: return 5;
    case QPPrsInvalid: return 7;
    default: return 6;
    }
}

bool StatusWorthShowing(const CContactTreeItem& row, const wchar_t* availableText)
{
    // Tested before the state, so an invited contact shows its text even while offline.
    if (row.invited) return true;
    switch (row.state) {
    case QPPrsBusy:
    case QPPrsAway:
    case QPPrsIdle: return true;
    case QPPrsAvailable: return lstrcmpW(row.statusText.Text(), availableText) != 0;
    default: return false;
    }
}

PresenceAlert DecidePresenceAlert(QPPresenceState oldState, QPPresenceState newState, bool quiet, bool showOpen,
                                  bool showClose)
{
    PresenceAlert alert;
    if (oldState == newState) return alert;
    // Offline to available counts as coming online, while offline to busy, away to available or
    // available to unknown raises nothing.
    if (newState != QPPrsInvalid && newState != QPPrsOffline) {
        // Between online states only a contact that was offline or unknown and is now available counts.
        if ((oldState == QPPrsOffline || oldState == QPPrsUnknown) && newState == QPPrsAvailable)
            alert = {PresenceAlert::kCameOnline, !quiet, showOpen};
        return alert;
    }
    return {PresenceAlert::kWentOffline, !quiet, showClose};
}

}  // namespace qpcl
