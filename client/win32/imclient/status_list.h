// The status list: the presence choices that the presence button's menu shows and from which the main
// window's status commands take state, status text and auto-reply text. It is built from the logged-in
// user's settings on the server: the two standard entries (Available and the offline entry) and either
// the user's saved statuses or, for a user who never made any, Busy and Away; sorted Available first,
// then the other states by value, the offline entry last, entries of one state by title. Main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

// One entry of the status list.
struct CSavedStatus {
    QPPresenceState state = QPPrsInvalid;
    std::wstring title;
    std::wstring autoReply;
};

// Negative when `a` sorts before `b`, positive after, 0 when neither: equal states by title
// (case-insensitive); offline and invalid after everything else; available before everything else;
// then the smaller state value first.
int CompareSavedStatuses(const CSavedStatus& a, const CSavedStatus& b);
// Sorts in that order (offline and invalid, which the comparison leaves unordered against each other,
// by state value).
void SortSavedStatuses(std::vector<CSavedStatus>& list);
// The sorted status list of `settings` (null: empty). Saved statuses that cannot be read are kept as
// the provider left them.
std::vector<CSavedStatus> LoadSavedStatuses(IQPUserSettings* settings);

}  // namespace qpcl
