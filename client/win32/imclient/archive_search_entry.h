// The main window's way into the archive search: one entry for its archive command (32901), and the
// two moments the main window must tell the archive search window about (the client ending, the user
// logging out). At most one archive search window exists. Main thread.
#pragma once

#include <windows.h>

namespace qpcl {

// Command 32901: only while a user is logged in. Brings an existing archive search window to the top;
// otherwise logs in to the user's archive server behind the connecting dialog (556) and opens the window
// with that archive user. A failed log-in shows the provider's error unless the user cancelled it.
// `owner` is the main window (the connecting dialog itself has the desktop as parent).
void OpenArchiveSearch(HWND owner);
// The archive search window, or null.
HWND ArchiveSearchWindow();
// The client is ending: true when the window is busy with a search (it then closes when the search
// ends and asks the main window to exit again); false when there is no busy window.
bool DeferExitForArchiveSearch();
// The user logs out: destroys the window, if any (its archive user is logged out with it).
void CloseArchiveSearch();

}  // namespace qpcl
