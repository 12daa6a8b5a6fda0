// The custom status dialog (template 293): the logged-in user's saved statuses on the server, with New,
// Delete and Modify, and its editor (template 390) for one status. Changes go to the server at once;
// there is no apply step. Modal; main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/status_list.h"

namespace qpcl {

// The record behind a row: the status and its position in the server's list.
struct SavedStatusRow {
    long index = -1;
    CSavedStatus status;
};

// What the main window's custom-status command (32795) calls: runs the dialog over `owner` for the
// logged-in user; IDCANCEL, at once when nobody is logged in.
INT_PTR ShowCustomStatusDialog(HWND owner);

// Runs the editor over `owner` for `row` (index -1: a new status): IDOK once the server stored it.
INT_PTR RunStatusEditor(HWND owner, IQPUserSettings* settings, const SavedStatusRow& row, bool modify);

// The server indexes to remove for the selected `rows`, skipping those in use (state and title equal to
// the user's current ones), in descending order; `skipped` tells whether one was in use.
std::vector<long> StatusIndexesToRemove(const std::vector<SavedStatusRow>& rows, QPPresenceState currentState,
                                        const std::wstring& currentTitle, bool* skipped);

}  // namespace qpcl
